// Shared by the benchmarks: a temporary alias directory with large tables of the sample
// table's columns (Keyyy, Price, Camera, PhoneName, Model), built once per run, and the
// configuration naming it as STANDARD1 (TARVELIN_ENGINE_CONFIG is set for the process).
// Also the timing, memory and printing helpers every benchmark reports with.
// Single-threaded; builds files only under its own temporary directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct sqlite3;

namespace bench {

class BigTables {
 public:
  // Builds "big<rows>.db" for each size (the schema through the engine's CREATE TABLE, the
  // records in one raw SQLite transaction). Values repeat in fixed patterns: Price 0..1999.5,
  // Camera on every third record, 12 Models and 40 PhoneNames.
  explicit BigTables(const std::vector<std::int64_t>& sizes);
  ~BigTables();
  BigTables(const BigTables&) = delete;
  BigTables& operator=(const BigTables&) = delete;

  const std::string& directory() const { return directory_; }
  static std::string tableName(std::int64_t rows) { return "big" + std::to_string(rows) + ".db"; }
  std::string filePath(std::int64_t rows) const { return directory_ + "/" + tableName(rows); }

 private:
  std::string root_, directory_;
};

// Steps `sql` on a raw SQLite connection to its end or `limit` rows, touching every column as a
// reader would: the baselines' work. Returns the rows stepped; throws when it does not prepare.
std::int64_t stepRows(sqlite3* db, const std::string& sql, std::int64_t limit = -1);
// The table sizes a run measures: `sizes`, then 10,000,000 when the run asks for it (`--10m`
// as the first argument, or TARVELIN_BENCH_10M set to anything but 0).
std::vector<std::int64_t> tableSizes(int argc, char** argv, std::vector<std::int64_t> sizes);

// Seconds taken by fn, the median of `repeats` runs.
double medianSeconds(int repeats, const std::function<void()>& fn);
// Heap bytes in use now (glibc's count), for memory deltas around one object.
std::int64_t heapBytes();
// The process's peak resident memory so far, in kilobytes.
std::int64_t peakRssKb();
// One figure: "name value unit ratio=R baseline=NAME".
void report(const std::string& name, double value, const std::string& unit, double baselineValue,
            const std::string& baselineName);
// The peak resident memory's growth since `sinceKb` (peakRssKb() then), against the 100 MB a
// large result may add.
void reportRssGrowth(const std::string& name, std::int64_t sinceKb);

}  // namespace bench
