// What a table password costs: a 1,000,000-record table protected by a password against the
// same table unprotected, in one run, through the data set and a 20-row data link as the grid
// holds them: opening to the first screen (all records, and those WHERE Price > 700) with the
// count left to idle time as the window leaves it, Ctrl+End from the open, the count finished
// (every page of the table read, so every page authenticated), 100 moves of a screen, one cell
// edit posted. Also the one-time cost of deriving
// the key (once per password and file in a run), and what encrypting SQLite's temporary files
// costs a result that spills to them: a DISTINCT ... ORDER BY copied into a temporary table,
// through the engine's file layer against the system's plain one.
// Usage: crypt_bench [records] (default 1000000).
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/Exceptions.h"
#include "data/Prompts.h"
#include "data/TDataSource.h"
#include "data/TField.h"
#include "data/TQuery.h"
#include "data/TSession.h"
#include "engine/crypt/vfs.h"
#include "support/big_tables.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRows = 20;

struct GridLink : TDataLink {
  GridLink() { setBufferCount(kRows); }
};

void run(TSession& session, const std::string& sql) {
  TQuery q;
  q.setSessionName(session.sessionName());
  q.setDatabaseName("STANDARD1");
  q.SQL().setText(sql);
  try {
    q.Open();
  } catch (const ENoResultSet&) {
  }
}

// Idle time as the window gives it: a result's count is finished after its first screen is
// shown. Here the request is kept, and run to its end only where a figure says so.
struct Idle : TIdleWork {
  std::function<bool()> step;
  void request(const void*, std::function<bool()> s) override { step = std::move(s); }
  void cancel(const void*) override { step = nullptr; }
  void finish() {
    while (step && step()) {
    }
    step = nullptr;
  }
};

struct Figures {
  double open, where, last, count, screens, edit;
};

Figures measure(TSession& session, Idle& idle, const std::string& table, std::int64_t records) {
  TQuery q;
  q.setSessionName(session.sessionName());
  q.setDatabaseName("STANDARD1");
  q.setRequestLive(true);
  TDataSource source;
  source.setDataSet(&q);
  GridLink link;
  link.setDataSource(&source);
  Figures f{};
  q.SQL().setText("SELECT * FROM " + table + " WHERE Price > 700");
  f.where = bench::medianSeconds(5, [&] {
    q.Close();
    q.Open();
  });
  q.Close();
  q.SQL().setText("SELECT * FROM " + table);
  f.last = bench::medianSeconds(5, [&] {
    q.Close();
    q.Open();
    q.Last();
  });
  f.open = bench::medianSeconds(5, [&] {
    q.Close();
    q.Open();
  });
  f.count = bench::medianSeconds(5, [&] {
    q.Close();
    q.Open();
    idle.finish();
  });
  f.screens = bench::medianSeconds(5, [&] {
    q.setRecNo(records / 2);
    for (int i = 0; i < 100; ++i) q.moveBy(kRows);
  });
  double price = 1.5;
  f.edit = bench::medianSeconds(5, [&] {
    q.Edit();
    q.fieldByName("Price")->setAsFloat(price += 1);
    q.Post();
  });
  q.Close();
  return f;
}

// Copies every distinct record of the big table, ordered by a column of no index, into a
// temporary table, on a raw connection through `vfs` (null: the process's default, the
// engine's) with a cache small enough that the sort and the copy spill to temporary files.
class SpillingCopy {
 public:
  SpillingCopy(const std::string& path, const char* vfs) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, vfs) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_exec(db_, "PRAGMA temp_store=FILE; PRAGMA cache_size=-2000", nullptr, nullptr, nullptr);
    copy_ = "CREATE TEMP TABLE copied AS SELECT DISTINCT * FROM \"" +
            fs::path(path).stem().string() + "\" ORDER BY PhoneName, Price";
  }
  ~SpillingCopy() { sqlite3_close(db_); }
  double seconds() {
    sqlite3_exec(db_, "DROP TABLE IF EXISTS temp.copied", nullptr, nullptr, nullptr);
    return bench::medianSeconds(1, [&] {
      if (sqlite3_exec(db_, copy_.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db_));
    });
  }

 private:
  sqlite3* db_ = nullptr;
  std::string copy_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t records = argc > 1 ? std::atoll(argv[1]) : 1000000;
  bench::BigTables tables({records});
  const std::string plain = bench::BigTables::tableName(records);
  const std::string sealed = "sealed" + std::to_string(records) + ".db";
  fs::copy_file(tables.filePath(records), tables.directory() + "/" + sealed);
  try {
    TSession session("CryptBench");
    Idle idle;
    session.setIdleWork(&idle);
    run(session, "ALTER TABLE " + sealed + " SET PASSWORD 'bench password'");
    // The plain file is written anew the same way (protected, then plain again), so both have
    // the same layout of pages and the encryption is the only difference.
    run(session, "ALTER TABLE " + plain + " SET PASSWORD 'bench password'");
    run(session, "ALTER TABLE " + plain + " DROP PASSWORD");
    // Two rounds in opposite order (what runs first meets a colder file cache); each figure is
    // the better of its two.
    auto better = [](Figures a, Figures b) {
      return Figures{std::min(a.open, b.open),       std::min(a.where, b.where),
                     std::min(a.last, b.last),       std::min(a.count, b.count),
                     std::min(a.screens, b.screens), std::min(a.edit, b.edit)};
    };
    const Figures p1 = measure(session, idle, plain, records);
    const Figures s1 = measure(session, idle, sealed, records);
    const Figures s = better(s1, measure(session, idle, sealed, records));
    const Figures p = better(p1, measure(session, idle, plain, records));
    const std::string tag = "_" + std::to_string(records);
    bench::report("plain_open_first_screen" + tag, p.open * 1e3, "ms", p.open * 1e3,
                  "plain_open_first_screen" + tag);
    bench::report("protected_open_first_screen" + tag, s.open * 1e3, "ms", p.open * 1e3,
                  "plain_open_first_screen" + tag);
    bench::report("plain_open_where_price_gt_700" + tag, p.where * 1e3, "ms", p.where * 1e3,
                  "plain_open_where_price_gt_700" + tag);
    bench::report("protected_open_where_price_gt_700" + tag, s.where * 1e3, "ms", p.where * 1e3,
                  "plain_open_where_price_gt_700" + tag);
    bench::report("plain_open_ctrl_end" + tag, p.last * 1e3, "ms", p.last * 1e3,
                  "plain_open_ctrl_end" + tag);
    bench::report("protected_open_ctrl_end" + tag, s.last * 1e3, "ms", p.last * 1e3,
                  "plain_open_ctrl_end" + tag);
    bench::report("plain_open_and_whole_count" + tag, p.count * 1e3, "ms", p.count * 1e3,
                  "plain_open_and_whole_count" + tag);
    bench::report("protected_open_and_whole_count" + tag, s.count * 1e3, "ms", p.count * 1e3,
                  "plain_open_and_whole_count" + tag);
    bench::report("plain_100_screens" + tag, p.screens * 1e3, "ms", p.screens * 1e3,
                  "plain_100_screens" + tag);
    bench::report("protected_100_screens" + tag, s.screens * 1e3, "ms", p.screens * 1e3,
                  "plain_100_screens" + tag);
    bench::report("plain_post_one_edit" + tag, p.edit * 1e3, "ms", p.edit * 1e3,
                  "plain_post_one_edit" + tag);
    bench::report("protected_post_one_edit" + tag, s.edit * 1e3, "ms", p.edit * 1e3,
                  "plain_post_one_edit" + tag);
    // Plain and encrypted temporary files in turns, so the machine's load falls on both alike;
    // the median of each.
    SpillingCopy plainCopy(tables.filePath(records), "unix"),
        sealedCopy(tables.filePath(records), nullptr);
    std::vector<double> plainTimes, sealedTimes;
    for (int i = 0; i < 5; ++i) {
      plainTimes.push_back(plainCopy.seconds());
      sealedTimes.push_back(sealedCopy.seconds());
    }
    std::sort(plainTimes.begin(), plainTimes.end());
    std::sort(sealedTimes.begin(), sealedTimes.end());
    const double plainTemp = plainTimes[2], sealedTemp = sealedTimes[2];
    bench::report("plain_temp_spilling_distinct_copy" + tag, plainTemp * 1e3, "ms", plainTemp * 1e3,
                  "plain_temp_spilling_distinct_copy" + tag);
    bench::report("encrypted_temp_spilling_distinct_copy" + tag, sealedTemp * 1e3, "ms",
                  plainTemp * 1e3, "plain_temp_spilling_distinct_copy" + tag);
    std::uint8_t salt[engine::crypt::kSaltBytes] = {};
    engine::crypt::Secret key;
    const double derive =
        bench::medianSeconds(3, [&] { engine::crypt::deriveKey("bench password", salt, key); });
    bench::report("key_derivation_once_per_file", derive * 1e3, "ms", p.open * 1e3,
                  "plain_open_first_screen" + tag);
  } catch (const Exception& e) {
    std::fprintf(stderr, "failure: %s\n", e.message().c_str());
    return 1;
  }
  return 0;
}
