// Engine benchmark: opening, moving and numbering results over tables of 100,000 and 1,000,000
// records (and 10,000,000 when asked), each figure against raw SQLite measured in the same run:
// the first 20 rows stepped (the least work a first screen can do), an exact count, and
// LIMIT/OFFSET paging at the same depths (what common SQLite browsers do), and ORDER BY on an
// indexed integer column, and read-only results copied in the background; and a small
// statement prepared and executed again and again.
// Usage: engine_bench [--quick | --10m]; TARVELIN_BENCH_10M=1 also adds the 10,000,000 table.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "engine/engine.h"
#include "support/big_tables.h"
#include "support/open_query.h"

namespace {
using namespace engine;

constexpr int kRepeats = 11;  // the machine may be shared: medians of many runs
using bench::kPage;
using bench::must;
using bench::Opened;
using bench::openQuery;

using bench::finishInBackground;

class Raw {
 public:
  explicit Raw(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
  }
  ~Raw() { sqlite3_close(db_); }
  // Steps a query to its end or `limit` rows, touching every column as a reader would.
  std::int64_t run(const std::string& sql, std::int64_t limit = -1) {
    return bench::stepRows(db_, sql, limit);
  }

 private:
  sqlite3* db_ = nullptr;
};

double ms(double seconds) {
  return seconds * 1000.0;
}

template <class Fn>
double median(int repeats, Fn fn) {
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) times.push_back(fn());
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The first screen: the cursor and its first 20 records, with whatever count the engine has.
// The copied DISTINCT result is there for comparison: it is made whole at open.
double measureFirstScreen(Database& db, Raw& raw, const std::string& name,
                          const std::string& table, const std::string& where, bool distinct) {
  const std::string select = distinct ? "SELECT DISTINCT Model, PhoneName FROM " : "SELECT * FROM ";
  const std::string engineSql = select + table + where;
  const std::string rawSql = select + "\"" + table.substr(0, table.size() - 3) + "\"" + where;
  // Interleaved, so that the machine's load falls on the engine and its baseline alike.
  std::vector<double> rawTimes, engineTimes;
  for (int i = 0; i < kRepeats; ++i) {
    rawTimes.push_back(bench::medianSeconds(1, [&] { raw.run(rawSql, kPage); }));
    engineTimes.push_back(bench::medianSeconds(1, [&] { openQuery(db, engineSql, !distinct); }));
  }
  std::sort(rawTimes.begin(), rawTimes.end());
  std::sort(engineTimes.begin(), engineTimes.end());
  const double open = engineTimes[kRepeats / 2], rawOpen = rawTimes[kRepeats / 2];
  bench::report(name, ms(open), "ms", ms(rawOpen), "raw_first20");
  return open;
}

struct FirstScreens {
  double all = 0, where = 0;
};

FirstScreens measureSize(Database& db, const bench::BigTables& tables, std::int64_t n) {
  const std::string suffix = std::string("_").append(std::to_string(n));
  const std::string table = bench::BigTables::tableName(n);
  const std::string rawTable = std::string("\"").append(table, 0, table.size() - 3).append("\"");
  const std::string all = "SELECT * FROM " + table, where = all + " WHERE Price > 700";
  const std::string rawWhere = " WHERE Price > 700";
  Raw raw(tables.filePath(n));

  FirstScreens first;
  first.all = measureFirstScreen(db, raw, "first_screen_all" + suffix, table, "", false);
  first.where =
      measureFirstScreen(db, raw, "first_screen_price_gt_700" + suffix, table, rawWhere, false);
  if (n <= 1000000) measureFirstScreen(db, raw, "open_copy_distinct" + suffix, table, "", true);

  // Last and a move to n/2, each on a cursor fresh from the open (its count still estimated),
  // each against the LIMIT/OFFSET read of the same page.
  const int repeats = n > 1000000 ? 3 : kRepeats;
  const auto onFresh = [&](const std::string& sql, auto move) {
    return median(repeats, [&] {
      Opened fresh = openQuery(db, sql, true);
      return bench::medianSeconds(1, [&] { move(*fresh.cursor); });
    });
  };
  const auto last = [](Cursor& c) {
    must(c.setToEnd(), "setToEnd");
    Record r;
    for (int i = 0; i < kPage; ++i) must(c.prior(&r), "prior");
  };
  const auto middle = [n](Cursor& c) {
    must(c.setToSeqNo(n / 2), "setToSeqNo");
    Record r;
    for (int i = 0; i < kPage; ++i) must(c.next(&r), "next");
  };
  const auto rawPage = [&](const std::string& w, std::int64_t offset) {
    return median(repeats, [&] {
      return bench::medianSeconds(1, [&] {
        raw.run("SELECT * FROM " + rawTable + w + " LIMIT 20 OFFSET " + std::to_string(offset));
      });
    });
  };
  const double rawLast = rawPage("", n - kPage);
  bench::report("last" + suffix, ms(onFresh(all, last)), "ms", ms(rawLast),
                "raw_limit_offset_last_page");
  const double rawMiddle = rawPage("", n / 2);
  bench::report("move_to_middle_before_count" + suffix, ms(onFresh(all, middle)), "ms",
                ms(rawMiddle), "raw_limit_offset_middle_page");
  // Re-reading (Refresh) on record 1000 of a cursor whose count is still estimated: the record
  // is looked for about as far as it stands, not by walking a large piece of the result.
  const double reread = median(repeats, [&] {
    Opened fresh = openQuery(db, all, true);
    must(fresh.cursor->setToSeqNo(1000), "setToSeqNo");
    return bench::medianSeconds(1, [&] {
      must(fresh.cursor->reread(), "reread");
      Record r;
      for (int i = 0; i < kPage; ++i) must(fresh.cursor->next(&r), "next");
    });
  });
  bench::report("reread_at_1000_before_count" + suffix, ms(reread), "ms", ms(rawPage("", 1000)),
                "raw_limit_offset_same_page");

  // The background's completion of the exact count, and its longest piece.
  for (const auto& [label, sql, rawSql] :
       {std::tuple{"all", all, "SELECT count(*) FROM " + rawTable},
        std::tuple{"price_gt_700", where, "SELECT count(*) FROM " + rawTable + rawWhere}}) {
    double longest = 0;
    const double total = median(repeats, [&] {
      Opened fresh = openQuery(db, sql, true);
      return bench::medianSeconds(
          1, [&] { longest = std::max(longest, finishInBackground(*fresh.cursor)); });
    });
    const double rawCount = median(repeats, [&] {
      return bench::medianSeconds(1, [&] { raw.run(rawSql); });
    });
    bench::report(std::string("background_count_") + label + suffix, ms(total), "ms", ms(rawCount),
                  "raw_count");
    bench::report(std::string("longest_background_piece_") + label + suffix, longest, "ms", 10,
                  "target_10_ms");
  }

  // Moves on a cursor whose count and keyset are complete (Last alone reads the end only).
  Opened opened = openQuery(db, all, true);
  Cursor& c = *opened.cursor;
  finishInBackground(c);

  // 100 moves of 20 records forward from the middle.
  const double moves = bench::medianSeconds(repeats, [&] {
    must(c.setToSeqNo(n / 2), "setToSeqNo");
    Record r;
    for (int i = 0; i < 100 * kPage; ++i) must(c.next(&r), "next");
  });
  const double rawMoves = bench::medianSeconds(n > 1000000 ? 1 : kRepeats, [&] {
    for (int page = 0; page < 100; ++page)
      raw.run("SELECT * FROM " + rawTable + " LIMIT 20 OFFSET " +
              std::to_string(n / 2 + page * kPage));
  });
  bench::report("moves_100x20_from_middle" + suffix, ms(moves), "ms", ms(rawMoves),
                "raw_limit_offset_100_pages");

  // Move to record n/2 and read the page there.
  const double jump = bench::medianSeconds(kRepeats, [&] { middle(c); });
  bench::report("move_to_middle" + suffix, ms(jump), "ms", ms(rawMiddle),
                "raw_limit_offset_middle_page");

  // The cursor's own heap per record, with the whole result keyed (SQLite's caches excluded).
  opened = Opened{};
  const std::int64_t heapBefore = bench::heapBytes(), sqliteBefore = sqlite3_memory_used();
  Opened full = openQuery(db, all, true);
  finishInBackground(*full.cursor);
  const double perRecord = static_cast<double>((bench::heapBytes() - heapBefore) -
                                               (sqlite3_memory_used() - sqliteBefore)) /
                           static_cast<double>(n);
  bench::report("keyset_bytes_per_record" + suffix, perRecord, "bytes", 1, "budget_1_byte");
  return first;
}

// Read-only results copied by the engine's worker: the first screen of a DISTINCT whose result is
// as large as the table and of a GROUP BY (which SQLite sorts before its first row), each against
// raw SQLite stepping the first 20 rows of the same query; the copy's completion (open, then
// background slices to the end) against the whole copy at open, the way every read-only result
// was copied before (the same query with a computed column, which is still copied that way);
// and the longest slice.
void measureStreamedCopy(Database& db, const bench::BigTables& tables, std::int64_t n) {
  const std::string suffix = std::string("_").append(std::to_string(n));
  const std::string table = bench::BigTables::tableName(n);
  const std::string rawTable = std::string("\"").append(table, 0, table.size() - 3).append("\"");
  Raw raw(tables.filePath(n));
  const int repeats = n > 100000 ? 5 : kRepeats;
  for (const auto& [label, select, whole, tail] :
       {std::tuple{"distinct", "SELECT DISTINCT Keyyy, Model FROM ",
                   "SELECT DISTINCT Keyyy, Model || '' FROM ", ""},
        std::tuple{"group_by", "SELECT Price, count(*) AS n FROM ",
                   "SELECT Price, count(*) + 0 AS n FROM ", " GROUP BY Price"}}) {
    const std::string sql = select + table + tail, rawSql = select + rawTable + tail;
    std::vector<double> rawTimes, engineTimes;
    for (int i = 0; i < repeats; ++i) {
      rawTimes.push_back(bench::medianSeconds(1, [&] { raw.run(rawSql, kPage); }));
      engineTimes.push_back(bench::medianSeconds(1, [&] { openQuery(db, sql, true); }));
    }
    std::sort(rawTimes.begin(), rawTimes.end());
    std::sort(engineTimes.begin(), engineTimes.end());
    bench::report(std::string("first_screen_copy_") + label + suffix,
                  ms(engineTimes[repeats / 2]), "ms", ms(rawTimes[repeats / 2]), "raw_first20");
    double longest = 0;
    std::vector<double> completeTimes, wholeTimes;
    for (int i = 0; i < repeats; ++i) {
      completeTimes.push_back(bench::medianSeconds(1, [&] {
        Opened o = openQuery(db, sql, true);
        longest = std::max(longest, finishInBackground(*o.cursor));
      }));
      wholeTimes.push_back(
          bench::medianSeconds(1, [&] { openQuery(db, whole + table + tail, true); }));
    }
    std::sort(completeTimes.begin(), completeTimes.end());
    std::sort(wholeTimes.begin(), wholeTimes.end());
    bench::report(std::string("copy_complete_") + label + suffix, ms(completeTimes[repeats / 2]),
                  "ms", ms(wholeTimes[repeats / 2]), "whole_copy_at_open");
    bench::report(std::string("longest_copy_slice_") + label + suffix, longest, "ms", 10,
                  "target_10_ms");
  }
}

// ORDER BY on an indexed integer column: text in ORDER BY is given an alphabetical collation,
// which must not reach a column of numbers, or the index no longer gives the order and every
// open sorts the whole table. The first screen of that order against raw SQLite's first 20
// rows of the same statement; and the first screen of the order of a column without an index
// (its first records by a top-N sort, the rest sorted in the background), against the same
// 20 rows, for which SQLite sorts the whole table. Then the background's completion of the
// indexed order's keyset, its longest piece and its bytes per record.
void measureOrderBy(Database& db, const bench::BigTables& tables, std::int64_t n) {
  const std::string size = std::to_string(n), base = "ordered" + size, suffix = "_" + size;
  Opened made;
  for (const std::string& sql :
       {"CREATE TABLE " + base + ".db (Code INTEGER, Name VARCHAR(20), Rank INTEGER)",
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
            std::to_string(n) + ") INSERT INTO " + base +
            ".db SELECT (x * 7919) % 1000003, 'n' || x, (x * 104729) % 1000033 FROM c",
        "CREATE INDEX byCode ON " + base + ".db (Code)"}) {
    must(db.allocStatement(made.stmt), "allocStatement");
    must(made.stmt->prepare(sql), "prepare");
    must(made.stmt->execute(made.cursor), "execute");
  }
  made = Opened{};
  Raw raw(tables.directory() + "/" + base + ".db");
  // Fewer repeats where the raw side sorts the whole table each time.
  const auto versus = [&](const std::string& name, const std::string& order, int repeats) {
    std::vector<double> rawTimes, engineTimes;
    for (int i = 0; i < repeats; ++i) {
      rawTimes.push_back(
          bench::medianSeconds(1, [&] { raw.run("SELECT * FROM " + base + order, kPage); }));
      engineTimes.push_back(bench::medianSeconds(
          1, [&] { openQuery(db, "SELECT * FROM " + base + ".db" + order, true); }));
    }
    std::sort(rawTimes.begin(), rawTimes.end());
    std::sort(engineTimes.begin(), engineTimes.end());
    bench::report(name + suffix, ms(engineTimes[repeats / 2]), "ms", ms(rawTimes[repeats / 2]),
                  "raw_first20_same_order");
  };
  versus("order_by_indexed_first_screen", " ORDER BY Code", kRepeats);
  versus("order_by_indexed_desc_first_screen", " ORDER BY Code DESC", kRepeats);
  versus("order_by_unindexed_first_screen", " ORDER BY Rank", n > 100000 ? 5 : kRepeats);

  // Last on a fresh cursor reads the end by the reverse walk (against the LIMIT/OFFSET last
  // page).
  const int lastRepeats = n > 100000 ? 3 : kRepeats;
  const double last = median(lastRepeats, [&] {
    Opened fresh = openQuery(db, "SELECT * FROM " + base + ".db ORDER BY Code", true);
    return bench::medianSeconds(1, [&] {
      must(fresh.cursor->setToEnd(), "setToEnd");
      Record r;
      for (int i = 0; i < kPage; ++i) must(fresh.cursor->prior(&r), "prior");
    });
  });
  const double rawLast = median(lastRepeats, [&] {
    return bench::medianSeconds(1, [&] {
      raw.run("SELECT * FROM " + base + " ORDER BY Code LIMIT 20 OFFSET " +
              std::to_string(n - kPage));
    });
  });
  bench::report("order_by_indexed_last" + suffix, ms(last), "ms", ms(rawLast),
                "raw_limit_offset_last_page");
  // A move to record n/2 on a fresh cursor, against the LIMIT/OFFSET read of that page.
  const double middle = median(lastRepeats, [&] {
    Opened fresh = openQuery(db, "SELECT * FROM " + base + ".db ORDER BY Code", true);
    return bench::medianSeconds(1, [&] {
      must(fresh.cursor->setToSeqNo(n / 2), "setToSeqNo");
      Record r;
      for (int i = 0; i < kPage; ++i) must(fresh.cursor->next(&r), "next");
    });
  });
  const double rawMiddle = median(lastRepeats, [&] {
    return bench::medianSeconds(1, [&] {
      raw.run("SELECT * FROM " + base + " ORDER BY Code LIMIT 20 OFFSET " + std::to_string(n / 2));
    });
  });
  bench::report("order_by_indexed_move_to_middle_before_count" + suffix, ms(middle), "ms",
                ms(rawMiddle), "raw_limit_offset_middle_page");

  double longest = 0;
  const double total = median(n > 100000 ? 3 : kRepeats, [&] {
    Opened fresh = openQuery(db, "SELECT * FROM " + base + ".db ORDER BY Code", true);
    return bench::medianSeconds(
        1, [&] { longest = std::max(longest, finishInBackground(*fresh.cursor)); });
  });
  const double rawWhole = median(n > 100000 ? 3 : kRepeats, [&] {
    return bench::medianSeconds(1, [&] { raw.run("SELECT Code FROM " + base + " ORDER BY Code"); });
  });
  bench::report("background_keyset_order_by_indexed" + suffix, ms(total), "ms", ms(rawWhole),
                "raw_step_sort_column_in_order");
  bench::report("longest_background_piece_order_by_indexed" + suffix, longest, "ms", 10,
                "target_10_ms");
  const std::int64_t heapBefore = bench::heapBytes(), sqliteBefore = sqlite3_memory_used();
  // Keyed completely by the background (Last alone now reads the end only).
  Opened full = openQuery(db, "SELECT * FROM " + base + ".db ORDER BY Code", true);
  finishInBackground(*full.cursor);
  const double perRecord = static_cast<double>((bench::heapBytes() - heapBefore) -
                                               (sqlite3_memory_used() - sqliteBefore)) /
                           static_cast<double>(n);
  bench::report("keyset_bytes_per_record_order_by_indexed" + suffix, perRecord, "bytes", 1,
                "budget_1_byte");
}

// A small statement, prepared and executed to its one record each time as an exercise's
// statements are: against raw SQLite preparing and stepping the same statement. What the
// engine adds per statement (parsing, binding its files, the rounding triggers' checks) shows
// here, where no reading of records hides it.
void measureSmallStatement(Database& db, const bench::BigTables& tables, std::int64_t n) {
  const std::string table = bench::BigTables::tableName(n);
  const std::string where = " WHERE Keyyy = 5";
  Raw raw(tables.filePath(n));
  const std::string rawSql = "SELECT * FROM \"" + table.substr(0, table.size() - 3) + "\"" + where;
  std::vector<double> rawTimes, engineTimes;
  for (int i = 0; i < kRepeats; ++i) {
    rawTimes.push_back(bench::medianSeconds(1, [&] {
      for (int k = 0; k < 100; ++k) raw.run(rawSql);
    }));
    engineTimes.push_back(bench::medianSeconds(1, [&] {
      for (int k = 0; k < 100; ++k) openQuery(db, "SELECT * FROM " + table + where, true);
    }));
  }
  std::sort(rawTimes.begin(), rawTimes.end());
  std::sort(engineTimes.begin(), engineTimes.end());
  bench::report("small_statement_prepare_execute_x100_" + std::to_string(n),
                ms(engineTimes[kRepeats / 2]), "ms", ms(rawTimes[kRepeats / 2]),
                "raw_prepare_step_x100");
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const std::vector<std::int64_t> sizes =
      quick ? std::vector<std::int64_t>{10000, 100000}
            : bench::tableSizes(argc, argv, {100000, 1000000});
  try {
    bench::BigTables tables(sizes);
    const std::int64_t rssAfterBuild = bench::peakRssKb();
    Engine eng;
    const std::unique_ptr<Database> db = bench::openBigTables(eng);
    std::vector<FirstScreens> first;
    measureSmallStatement(*db, tables, sizes.front());
    for (std::int64_t n : sizes) first.push_back(measureSize(*db, tables, n));
    for (std::int64_t n : sizes)
      if (n <= 1000000) measureOrderBy(*db, tables, n);
    for (std::int64_t n : sizes)
      if (n <= 1000000) measureStreamedCopy(*db, tables, n);
    // Flatness: the first screen of the largest table against that of the smallest.
    const std::string span = std::to_string(sizes.back()) + "_vs_" + std::to_string(sizes.front());
    bench::report("first_screen_flatness_all_" + span, first.back().all / first.front().all, "x",
                  2, "target_2x");
    bench::report("first_screen_flatness_price_gt_700_" + span,
                  first.back().where / first.front().where, "x", 2, "target_2x");
    const double fileMb =
        static_cast<double>(std::filesystem::file_size(tables.filePath(sizes.back()))) /
        (1024.0 * 1024.0);
    bench::report("peak_rss_growth_" + std::to_string(sizes.back()),
                  static_cast<double>(bench::peakRssKb() - rssAfterBuild) / 1024.0, "MB", fileMb,
                  "largest_table_file_size");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "engine_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
