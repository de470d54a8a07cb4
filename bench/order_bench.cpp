// Ordered results that no index gives, over tables of 1,000,000 records (and 10,000,000 when
// asked): ORDER BY a text column under the Ukrainian collation and ORDER BY the unindexed Price.
// Each figure against raw SQLite in the same run: the first screen (open, count, 20 records)
// against stepping the first 20 rows of the same statement; Ctrl+End (the last 20 records of a
// fresh result) against the first 20 rows of the reversed order; the background sort handed
// over whole against raw SQLite stepping every rowid of the same order; the longest background
// piece (its time, and the processor time it took: on a busy machine the first also holds the
// time other programs had the processor); the memory of a result keyed whole; and the peak RSS
// growth of the run.
// Usage: order_bench [--10m]; TARVELIN_BENCH_10M=1 also adds the 10,000,000 table.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "engine/engine.h"
#include "engine/sql/text_rules.h"
#include "support/big_tables.h"
#include "support/open_query.h"

namespace {
using namespace engine;
using Clock = std::chrono::steady_clock;

using bench::kPage;
using bench::must;
using bench::Opened;
using bench::openQuery;

double since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The same file through SQLite alone, with the engine's collations registered, so that the
// baseline sorts text the same way.
class Raw {
 public:
  explicit Raw(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        registerTextRules(db_) != SQLITE_OK)
      throw std::runtime_error("raw open failed");
  }
  ~Raw() { sqlite3_close(db_); }
  void run(const std::string& sql, std::int64_t limit) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    std::int64_t rows = 0;
    while ((limit < 0 || rows < limit) && sqlite3_step(s) == SQLITE_ROW) ++rows;
    sqlite3_finalize(s);
  }

 private:
  sqlite3* db_ = nullptr;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void measure(Database& db, const bench::BigTables& tables, std::int64_t n) {
  const std::string table = bench::BigTables::tableName(n);
  const std::string rawTable = "\"" + table.substr(0, table.size() - 3) + "\"";
  const std::string suffix = "_" + std::to_string(n);
  Raw raw(tables.filePath(n));
  const int repeats = n > 1000000 ? 3 : 5;
  struct Order {
    const char* name;
    const char* order;    // the user's
    const char* forward;  // SQLite's, ties by rowid
    const char* reverse;
  } orders[] = {
      {"text", " ORDER BY PhoneName", " ORDER BY PhoneName COLLATE TARVELIN_UK, rowid",
       " ORDER BY PhoneName COLLATE TARVELIN_UK DESC, rowid DESC"},
      {"price", " ORDER BY Price", " ORDER BY Price, rowid", " ORDER BY Price DESC, rowid DESC"},
  };
  for (const Order& o : orders) {
    const std::string sql = "SELECT * FROM " + table + o.order;
    const std::string name = std::string("order_by_") + o.name;
    std::vector<double> rawFirst, first, rawEnd, end;
    for (int i = 0; i < repeats; ++i) {  // interleaved: the machine's load falls on both
      auto t0 = Clock::now();
      raw.run("SELECT * FROM " + rawTable + o.forward, kPage);
      rawFirst.push_back(since(t0));
      t0 = Clock::now();
      openQuery(db, sql);
      first.push_back(since(t0));
      Opened fresh = openQuery(db, sql);
      t0 = Clock::now();
      must(fresh.cursor->setToEnd(), "setToEnd");
      Record r;
      for (int k = 0; k < kPage; ++k) must(fresh.cursor->prior(&r), "prior");
      end.push_back(since(t0));
      t0 = Clock::now();
      raw.run("SELECT * FROM " + rawTable + o.reverse, kPage);
      rawEnd.push_back(since(t0));
    }
    bench::report(name + "_first_screen" + suffix, median(first), "ms", median(rawFirst),
                  "raw_first20_same_order");
    bench::report(name + "_ctrl_end" + suffix, median(end), "ms", median(rawEnd),
                  "raw_first20_reversed_order");

    // The whole order handed over by the background pieces, and the longest piece.
    const std::int64_t heapBefore = bench::heapBytes();
    Opened full = openQuery(db, sql);
    const auto t0 = Clock::now();
    double longestCpu = 0;
    const double longest = bench::finishInBackground(*full.cursor, &longestCpu);
    const double whole = since(t0);
    const double perRecord =
        static_cast<double>(bench::heapBytes() - heapBefore) / static_cast<double>(n);
    const auto r0 = Clock::now();
    raw.run("SELECT rowid FROM " + rawTable + o.forward, -1);
    bench::report(name + "_background_sort" + suffix, whole, "ms", since(r0),
                  "raw_every_rowid_same_order");
    bench::report(name + "_longest_background_piece" + suffix, longest, "ms", 10,
                  "target_10_ms");
    bench::report(name + "_longest_background_piece_cpu" + suffix, longestCpu, "ms", 10,
                  "target_10_ms");
    bench::report(name + "_keyed_bytes_per_record" + suffix, perRecord, "bytes", 8,
                  "one_rowid");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::int64_t> sizes = bench::tableSizes(argc, argv, {1000000});
  try {
    bench::BigTables tables(sizes);
    const std::int64_t rssAfterBuild = bench::peakRssKb();
    Engine eng;
    const std::unique_ptr<Database> db = bench::openBigTables(eng);
    for (std::int64_t n : sizes) measure(*db, tables, n);
    bench::reportRssGrowth("order_peak_rss_growth_" + std::to_string(sizes.back()), rssAfterBuild);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "order_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
