// What a table password costs: a 1,000,000-record table protected by a password against the
// same table unprotected, in one run, through the data set and a 20-row data link as the grid
// holds them: opening to the first screen (all records, and those WHERE Price > 700) with the
// count left to idle time as the window leaves it, Ctrl+End from the open, the count finished
// (every page of the table read, so every page authenticated), 100 moves of a screen, one cell
// edit posted. Also the one-time cost of deriving the key (once per password and file in a
// run), and what encrypting SQLite's temporary files costs a result that spills to them: a DISTINCT ... ORDER BY copied into a temporary table,
// through the engine's file layer against the system's plain one.
// Usage: crypt_bench [records] (default 1000000).
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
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
// shown. Here the requests are kept, and run to their end only where a figure says so.
struct Idle : TIdleWork {
  std::map<const void*, std::function<bool()>> steps;
  void request(const void* owner, std::function<bool()> s) override { steps[owner] = std::move(s); }
  void cancel(const void* owner) override { steps.erase(owner); }
  void finish() {
    for (auto& [owner, step] : steps)
      while (step()) {
      }
    steps.clear();
  }
};

// One table's result as the window holds it: a live query, its data source and a grid's link.
struct Side {
  Side(TSession& session, std::string table) : table(std::move(table)) {
    q.setSessionName(session.sessionName());
    q.setDatabaseName("STANDARD1");
    q.setRequestLive(true);
    source.setDataSet(&q);
    link.setDataSource(&source);
  }
  void reopen(const std::string& sql) {
    q.Close();
    q.SQL().setText(sql);
    q.Open();
  }
  std::string table;
  TQuery q;
  TDataSource source;
  GridLink link;
};

struct Pair {
  double plain, sealed;
};

// `fn` on the plain side and the protected one in turns, so that the machine's load falls on
// both alike: the median of each.
Pair inTurns(Side& plain, Side& sealed, const std::function<void(Side&)>& fn) {
  constexpr int kTurns = 9;
  std::vector<double> p, s;
  for (int i = 0; i < kTurns; ++i) {
    p.push_back(bench::medianSeconds(1, [&] { fn(plain); }));
    s.push_back(bench::medianSeconds(1, [&] { fn(sealed); }));
  }
  std::sort(p.begin(), p.end());
  std::sort(s.begin(), s.end());
  return {p[kTurns / 2], s[kTurns / 2]};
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
    const std::string tag = "_" + std::to_string(records);
    Side plainSide(session, plain), sealedSide(session, sealed);
    auto report = [&](const std::string& what, Pair f) {
      bench::report("plain_" + what + tag, f.plain * 1e3, "ms", f.plain * 1e3,
                    "plain_" + what + tag);
      bench::report("protected_" + what + tag, f.sealed * 1e3, "ms", f.plain * 1e3,
                    "plain_" + what + tag);
    };
    const Pair open =
        inTurns(plainSide, sealedSide, [](Side& s) { s.reopen("SELECT * FROM " + s.table); });
    report("open_first_screen", open);
    report("open_where_price_gt_700", inTurns(plainSide, sealedSide, [](Side& s) {
             s.reopen("SELECT * FROM " + s.table + " WHERE Price > 700");
           }));
    report("open_ctrl_end", inTurns(plainSide, sealedSide, [](Side& s) {
             s.reopen("SELECT * FROM " + s.table);
             s.q.Last();
           }));
    report("open_and_whole_count", inTurns(plainSide, sealedSide, [&](Side& s) {
             s.reopen("SELECT * FROM " + s.table);
             idle.finish();
           }));
    report("100_screens", inTurns(plainSide, sealedSide, [&](Side& s) {
             s.q.setRecNo(records / 2);
             for (int i = 0; i < 100; ++i) s.q.moveBy(kRows);
           }));
    double price = 1.5;
    report("post_one_edit", inTurns(plainSide, sealedSide, [&](Side& s) {
             s.q.Edit();
             s.q.fieldByName("Price")->setAsFloat(price += 1);
             s.q.Post();
           }));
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
    bench::report("key_derivation_once_per_file", derive * 1e3, "ms", open.plain * 1e3,
                  "plain_open_first_screen" + tag);
  } catch (const Exception& e) {
    std::fprintf(stderr, "failure: %s\n", e.message().c_str());
    return 1;
  }
  return 0;
}
