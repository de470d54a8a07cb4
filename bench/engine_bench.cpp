// Engine benchmark: opening, moving and numbering results over tables of 100,000 and 1,000,000
// records, each figure against raw SQLite measured in the same run: an exact count plus the
// first 20 rows (the least work an open with an exact count can do), and LIMIT/OFFSET paging
// at the same depths (what common SQLite browsers do), and ORDER BY on an indexed integer
// column. Usage: engine_bench [--quick]
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "engine/engine.h"
#include "support/big_tables.h"

namespace {
using namespace engine;

constexpr int kRepeats = 11;  // the machine may be shared: medians of many runs
constexpr int kPage = 20;

void must(Code c, const char* what) {
  if (c != code::ok)
    throw std::runtime_error(std::string(what) + " failed with code " + std::to_string(c));
}

struct Opened {
  std::unique_ptr<Statement> stmt;
  std::unique_ptr<Cursor> cursor;
};

// Opens a query through the engine and reads its count and first page, as the data set does.
Opened openQuery(Database& db, const std::string& sql, bool live) {
  Opened o;
  must(db.allocStatement(o.stmt), "allocStatement");
  o.stmt->setLiveRequest(live);
  must(o.stmt->prepare(sql), "prepare");
  must(o.stmt->execute(o.cursor), "execute");
  std::int64_t count = 0;
  must(o.cursor->recordCount(count), "recordCount");
  Record r;
  for (int i = 0; i < kPage && o.cursor->next(&r) == code::ok; ++i) {
  }
  return o;
}

class Raw {
 public:
  explicit Raw(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
  }
  ~Raw() { sqlite3_close(db_); }
  // Steps a query to its end or `limit` rows, touching every column as a reader would.
  std::int64_t run(const std::string& sql, std::int64_t limit = -1) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    std::int64_t rows = 0, sink = 0;
    while ((limit < 0 || rows < limit) && sqlite3_step(s) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(s); ++i) sink += sqlite3_column_bytes(s, i);
      ++rows;
    }
    sqlite3_finalize(s);
    return rows + (sink < 0 ? 1 : 0);
  }

 private:
  sqlite3* db_ = nullptr;
};

double ms(double seconds) {
  return seconds * 1000.0;
}

void measureOpen(Database& db, Raw& raw, const std::string& name, const std::string& table,
                 const std::string& where, bool distinct) {
  const std::string select = distinct ? "SELECT DISTINCT Model, PhoneName FROM " : "SELECT * FROM ";
  const std::string engineSql = select + table + where;
  const std::string rawSql = select + "\"" + table.substr(0, table.size() - 3) + "\"" + where;
  // Interleaved, so that the machine's load falls on the engine and its baseline alike.
  const std::string countSql = distinct ? "SELECT count(*) FROM (" + rawSql + ")"
                                        : "SELECT count(*) " + rawSql.substr(rawSql.find("FROM"));
  std::vector<double> rawTimes, engineTimes;
  for (int i = 0; i < kRepeats; ++i) {
    rawTimes.push_back(bench::medianSeconds(1, [&] {
      raw.run(countSql);
      raw.run(rawSql, kPage);
    }));
    engineTimes.push_back(bench::medianSeconds(1, [&] { openQuery(db, engineSql, !distinct); }));
  }
  std::sort(rawTimes.begin(), rawTimes.end());
  std::sort(engineTimes.begin(), engineTimes.end());
  const double open = engineTimes[kRepeats / 2], rawOpen = rawTimes[kRepeats / 2];
  bench::report(name, ms(open), "ms", ms(rawOpen), "raw_count+raw_first20");
}

void measureSize(Database& db, const bench::BigTables& tables, std::int64_t n) {
  const std::string suffix = std::string("_").append(std::to_string(n));
  const std::string table = bench::BigTables::tableName(n);
  const std::string rawTable = std::string("\"").append(table, 0, table.size() - 3).append("\"");
  Raw raw(tables.filePath(n));

  measureOpen(db, raw, "open_live_all" + suffix, table, "", false);
  measureOpen(db, raw, "open_live_price_gt_700" + suffix, table, " WHERE Price > 700", false);
  measureOpen(db, raw, "open_copy_distinct" + suffix, table, "", true);

  // Last: the first time it keys the whole result; measured on a fresh cursor each time.
  std::vector<double> lastTimes;
  for (int i = 0; i < kRepeats; ++i) {
    Opened fresh = openQuery(db, "SELECT * FROM " + table, true);
    lastTimes.push_back(bench::medianSeconds(1, [&] {
      must(fresh.cursor->setToEnd(), "setToEnd");
      must(fresh.cursor->prior(nullptr), "prior");
    }));
  }
  std::sort(lastTimes.begin(), lastTimes.end());
  const std::string lastPage =
      "SELECT * FROM " + rawTable + " LIMIT 20 OFFSET " + std::to_string(n - kPage);
  const double rawLast = bench::medianSeconds(kRepeats, [&] { raw.run(lastPage); });
  bench::report("last" + suffix, ms(lastTimes[kRepeats / 2]), "ms", ms(rawLast),
                "raw_limit_offset_last_page");
  Opened opened = openQuery(db, "SELECT * FROM " + table, true);
  Cursor& c = *opened.cursor;
  must(c.setToEnd(), "setToEnd");
  must(c.prior(nullptr), "prior");

  // 100 moves of 20 records forward from the middle.
  const double moves = bench::medianSeconds(kRepeats, [&] {
    must(c.setToSeqNo(n / 2), "setToSeqNo");
    Record r;
    for (int i = 0; i < 100 * kPage; ++i) must(c.next(&r), "next");
  });
  const double rawMoves = bench::medianSeconds(kRepeats, [&] {
    for (int page = 0; page < 100; ++page)
      raw.run("SELECT * FROM " + rawTable + " LIMIT 20 OFFSET " +
              std::to_string(n / 2 + page * kPage));
  });
  bench::report("moves_100x20_from_middle" + suffix, ms(moves), "ms", ms(rawMoves),
                "raw_limit_offset_100_pages");

  // Move to record n/2 and read the page there.
  const double jump = bench::medianSeconds(kRepeats, [&] {
    must(c.setToSeqNo(n / 2), "setToSeqNo");
    Record r;
    for (int i = 0; i < kPage; ++i) must(c.next(&r), "next");
  });
  const double rawJump = bench::medianSeconds(kRepeats, [&] {
    raw.run("SELECT * FROM " + rawTable + " LIMIT 20 OFFSET " + std::to_string(n / 2));
  });
  bench::report("move_to_middle" + suffix, ms(jump), "ms", ms(rawJump),
                "raw_limit_offset_middle_page");

  // The cursor's own heap per record, with the whole result keyed (SQLite's caches excluded).
  opened = Opened{};
  const std::int64_t heapBefore = bench::heapBytes(), sqliteBefore = sqlite3_memory_used();
  Opened full = openQuery(db, "SELECT * FROM " + table, true);
  must(full.cursor->setToEnd(), "setToEnd");
  must(full.cursor->prior(nullptr), "prior");
  const double perRecord = static_cast<double>((bench::heapBytes() - heapBefore) -
                                               (sqlite3_memory_used() - sqliteBefore)) /
                           static_cast<double>(n);
  bench::report("cursor_heap_per_record" + suffix, perRecord, "bytes", 16, "budget_16_bytes");
}

// ORDER BY on an indexed integer column: text in ORDER BY is given an alphabetical collation,
// which must not reach a column of numbers, or the index no longer gives the order and every
// open sorts the whole table. Against raw SQLite's count and first page of the same order.
void measureOrderBy(Database& db, const bench::BigTables& tables, std::int64_t n) {
  const std::string base = "ordered" + std::to_string(n);
  Opened made;
  for (const std::string& sql :
       {"CREATE TABLE " + base + ".db (Code INTEGER, Name VARCHAR(20))",
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
            std::to_string(n) + ") INSERT INTO " + base +
            ".db SELECT (x * 7919) % 1000003, 'n' || x FROM c",
        "CREATE INDEX byCode ON " + base + ".db (Code)"}) {
    must(db.allocStatement(made.stmt), "allocStatement");
    must(made.stmt->prepare(sql), "prepare");
    must(made.stmt->execute(made.cursor), "execute");
  }
  made = Opened{};
  Raw raw(tables.directory() + "/" + base + ".db");
  const std::string order = " FROM " + base + " ORDER BY Code";
  std::vector<double> rawTimes, engineTimes;
  for (int i = 0; i < kRepeats; ++i) {
    rawTimes.push_back(bench::medianSeconds(1, [&] {
      raw.run("SELECT count(*)" + order);
      raw.run("SELECT *" + order, kPage);
    }));
    engineTimes.push_back(bench::medianSeconds(1, [&] { openQuery(db, "SELECT *" + order, true); }));
  }
  std::sort(rawTimes.begin(), rawTimes.end());
  std::sort(engineTimes.begin(), engineTimes.end());
  bench::report("order_by_indexed_integer_" + std::to_string(n), ms(engineTimes[kRepeats / 2]),
                "ms", ms(rawTimes[kRepeats / 2]), "raw_count+raw_first20_same_order");
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const std::vector<std::int64_t> sizes =
      quick ? std::vector<std::int64_t>{10000, 100000} : std::vector<std::int64_t>{100000, 1000000};
  try {
    bench::BigTables tables(sizes);
    const std::int64_t rssAfterBuild = bench::peakRssKb();
    Engine eng;
    must(eng.init(), "init");
    std::unique_ptr<Database> db;
    must(eng.openDatabase("STANDARD1", "", db), "openDatabase");
    for (std::int64_t n : sizes) measureSize(*db, tables, n);
    for (std::int64_t n : sizes) measureOrderBy(*db, tables, n);
    const double fileMb =
        static_cast<double>(std::filesystem::file_size(tables.filePath(sizes.back()))) /
        (1024.0 * 1024.0);
    bench::report("peak_rss_growth",
                  static_cast<double>(bench::peakRssKb() - rssAfterBuild) / 1024.0, "MB", fileMb,
                  "largest_table_file_size");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "engine_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
