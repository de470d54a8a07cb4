// Query shapes benchmark: grouped results with computed columns, a join of the large table with
// a small one, and a DISTINCT over the large one, at 1,000,000 records (and 10,000,000 with
// TARVELIN_BENCH_10M=1). Each shape's first screen (open, count as the engine has it, first 20
// records) against raw SQLite stepping the first 20 rows of the same statement; Last on a fresh
// result against raw SQLite stepping the whole statement (the least a reader of its last row
// does); the longest background piece, in wall and in processor time; the peak memory growth of
// the run.
// Usage: shapes_bench [--10m]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "engine/engine.h"
#include "support/big_tables.h"
#include "support/open_query.h"

namespace {
using namespace engine;
using Clock = std::chrono::steady_clock;

constexpr int kPage = 20;
// The twelve models of the large tables, each with its maker: the small side of the join.
const char* const kModels[] = {"Lumora", "Orbi",  "Kestrel", "Halvy", "Vantor", "Nimba",
                               "Zephra", "Tarko", "Quill",   "Brisa", "Moxa",   "Ulen"};

void must(Code c, const char* what) {
  if (c != code::ok)
    throw std::runtime_error(std::string(what) + " failed with code " + std::to_string(c));
}

double since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Opened {
  std::unique_ptr<Statement> stmt;
  std::unique_ptr<Cursor> cursor;
};

Opened run(Database& db, const std::string& sql) {
  Opened o;
  must(db.allocStatement(o.stmt), "allocStatement");
  must(o.stmt->prepare(sql), sql.c_str());
  must(o.stmt->execute(o.cursor), sql.c_str());
  return o;
}

// The first screen as the data set reads it.
Opened firstScreen(Database& db, const std::string& sql) {
  Opened o = run(db, sql);
  std::int64_t count = 0;
  must(o.cursor->recordCount(count), "recordCount");
  Record r;
  for (int i = 0; i < kPage && o.cursor->next(&r) == code::ok; ++i) {
  }
  return o;
}

// Raw SQLite on the large table's file, the small table attached as "small".
class Raw {
 public:
  Raw(const std::string& path, const std::string& smallPath) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error("open " + path);
    const std::string attach = "ATTACH '" + smallPath + "' AS small";
    sqlite3_exec(db_, attach.c_str(), nullptr, nullptr, nullptr);
  }
  ~Raw() { sqlite3_close(db_); }
  std::int64_t step(const std::string& sql, std::int64_t limit = -1) {
    return bench::stepRows(db_, sql, limit);
  }

 private:
  sqlite3* db_ = nullptr;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Shape {
  const char* name;
  std::string ours, raw;  // the statement through the engine, and as raw SQLite reads it
};

void measure(Database& db, Raw& raw, const Shape& shape, std::int64_t n) {
  const std::string suffix = std::string("_") + shape.name + "_" + std::to_string(n);
  const int repeats = n > 1000000 ? 3 : 5;
  std::vector<double> rawFirst, first, rawAll, last;
  for (int i = 0; i < repeats; ++i) {  // interleaved: the machine's load falls on both alike
    Clock::time_point t0 = Clock::now();
    raw.step(shape.raw, kPage);
    rawFirst.push_back(since(t0));
    t0 = Clock::now();
    firstScreen(db, shape.ours);
    first.push_back(since(t0));
    t0 = Clock::now();
    raw.step(shape.raw);
    rawAll.push_back(since(t0));
    Opened fresh = run(db, shape.ours);
    t0 = Clock::now();
    must(fresh.cursor->setToEnd(), "setToEnd");
    last.push_back(since(t0));
  }
  bench::report("first_screen" + suffix, median(first), "ms", median(rawFirst), "raw_first20");
  bench::report("last" + suffix, median(last), "ms", median(rawAll), "raw_all_rows");
  // The background's pieces from the open to the end.
  Opened o = run(db, shape.ours);
  double longestCpu = 0;
  const double longest = bench::finishInBackground(*o.cursor, &longestCpu);
  bench::report("longest_background_piece" + suffix, longest, "ms", 10, "target_10ms");
  // The same piece's processor time: on a busy machine a piece's wall time is mostly waiting
  // for a processor.
  bench::report("longest_background_piece_cpu" + suffix, longestCpu, "ms", 10, "target_10ms");
}

// The small table of the join, made through the engine like any table a user makes.
void makeModels(Database& db) {
  run(db, "CREATE TABLE models.db (Model VARCHAR(30), Maker VARCHAR(30))");
  for (const char* m : kModels)
    run(db, std::string("INSERT INTO models.db VALUES ('") + m + "', 'Maker of " + m + "')");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::int64_t> sizes = bench::tableSizes(argc, argv, {1000000});
  try {
    bench::BigTables tables(sizes);
    Engine eng;
    const std::unique_ptr<Database> db = bench::openBigTables(eng);
    makeModels(*db);
    const std::int64_t rssBefore = bench::peakRssKb();
    for (std::int64_t n : sizes) {
      const std::string big = bench::BigTables::tableName(n);
      const std::string rawBig = "\"" + big.substr(0, big.size() - 3) + "\"";
      Raw raw(tables.filePath(n), tables.directory() + "/models.db");
      const Shape shapes[] = {
          {"group_sum_avg_max",
           "SELECT Model, sum(Price), avg(Price), max(Price) FROM " + big + " GROUP BY Model",
           "SELECT Model, sum(Price), avg(Price), max(Price) FROM " + rawBig + " GROUP BY Model"},
          {"join_small", "SELECT b.Keyyy, b.Price, m.Maker FROM " + big +
                             " b JOIN models.db m ON m.Model = b.Model",
           "SELECT b.Keyyy, b.Price, m.Maker FROM " + rawBig +
               " b JOIN small.models m ON m.Model = b.Model"},
          {"distinct", "SELECT DISTINCT Model, PhoneName FROM " + big,
           "SELECT DISTINCT Model, PhoneName FROM " + rawBig},
      };
      for (const Shape& s : shapes) measure(*db, raw, s, n);
    }
    bench::reportRssGrowth("peak_rss_growth_" + std::to_string(sizes.back()), rssBefore);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shapes_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
