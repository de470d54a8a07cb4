// Building the benchmark tables and measuring. The tables are made with the engine's own CREATE
// TABLE so they carry the same declared types and checks as any table a user makes.
#include "support/big_tables.h"

#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "engine/engine.h"

namespace bench {
namespace fs = std::filesystem;

namespace {

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// Uses an Engine of its own, released on return, so the engine lets go of the new file before fill
// opens it with raw SQLite.
void createSchema(const std::string& table) {
  engine::Engine eng;
  check(eng.init() == engine::code::ok, "engine start");
  std::unique_ptr<engine::Database> db;
  check(eng.openDatabase("STANDARD1", "", db) == engine::code::ok, "open STANDARD1");
  std::unique_ptr<engine::Statement> stmt;
  std::unique_ptr<engine::Cursor> cursor;
  check(db->allocStatement(stmt) == engine::code::ok, "statement");
  check(stmt->prepare("CREATE TABLE " + table +
                      " (Keyyy AUTOINC, Price MONEY, Camera BOOLEAN, PhoneName VARCHAR(30), Model "
                      "VARCHAR(30))") == engine::code::ok,
        "CREATE TABLE " + table);
  check(stmt->execute(cursor) == engine::code::ok, "CREATE TABLE " + table);
}

void fill(const std::string& path, std::int64_t rows) {
  static const char* const models[] = {"Lumora", "Orbi",  "Kestrel", "Halvy", "Vantor", "Nimba",
                                       "Zephra", "Tarko", "Quill",   "Brisa", "Moxa",   "Ulen"};
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK,
        "open " + path);
  // Journal and sync are off and all rows go in one transaction; the file lives only in the run's
  // temporary directory.
  sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* s = nullptr;
  // The table's SQLite name is the file's stem, quoted: "big1000000.db" gives "big1000000". Keyyy
  // is left out, so each key comes from the table's own definition.
  const std::string insert = "INSERT INTO \"" + fs::path(path).stem().string() +
                             "\" (Price, Camera, PhoneName, Model) VALUES (?1, ?2, ?3, ?4)";
  check(sqlite3_prepare_v2(db, insert.c_str(), -1, &s, nullptr) == SQLITE_OK, sqlite3_errmsg(db));
  char phone[32];
  for (std::int64_t i = 0; i < rows; ++i) {
    // 7 and 40 share no factor, so all 40 names recur every 40 rows: i=6 gives 42%40=2, "Phone 2".
    std::snprintf(phone, sizeof phone, "Phone %d", static_cast<int>((i * 7) % 40));
    // 7919 shares no factor with 4000, so every half unit 0..1999.5 recurs every 4000 rows: i=1
    // gives 3919/2 = 1959.5.
    sqlite3_bind_double(s, 1, static_cast<double>((i * 7919) % 4000) / 2.0);
    sqlite3_bind_int(s, 2, i % 3 == 0);
    // The phone buffer is rewritten each row, hence TRANSIENT; the model names are static arrays.
    sqlite3_bind_text(s, 3, phone, -1, SQLITE_TRANSIENT);
    // 5 and 12 share no factor, so each model appears once per 12 rows: i=3 gives 15%12=3,
    // "Halvy".
    sqlite3_bind_text(s, 4, models[(i * 5) % 12], -1, SQLITE_STATIC);
    check(sqlite3_step(s) == SQLITE_DONE, sqlite3_errmsg(db));
    // Reset lets the one prepared insert run again; all four values are rebound each row.
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, sqlite3_errmsg(db));
  sqlite3_close(db);
}

}  // namespace

// mkdtemp rewrites the XXXXXX in place, so the pattern string becomes the directory's real name.
// The config is written and TARVELIN_ENGINE_CONFIG is set before any table is made, so
// createSchema's Engine and any later one in this process find STANDARD1 there.
BigTables::BigTables(const std::vector<std::int64_t>& sizes) {
  std::string pattern = (fs::temp_directory_path() / "tarvelin-bench-XXXXXX").string();
  check(mkdtemp(pattern.data()) != nullptr, "temporary directory");
  root_ = pattern;
  directory_ = root_ + "/STANDARD1";
  fs::create_directories(directory_);
  const std::string config = root_ + "/engine.ini";
  std::ofstream(config) << "[STANDARD1]\nTYPE=STANDARD\nPATH=" << directory_ << "\n";
  setenv("TARVELIN_ENGINE_CONFIG", config.c_str(), 1);
  for (std::int64_t rows : sizes) {
    createSchema(tableName(rows));
    fill(filePath(rows), rows);
  }
}

BigTables::~BigTables() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::int64_t stepRows(sqlite3* db, const std::string& sql, std::int64_t limit) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  std::int64_t rows = 0, sink = 0;
  // The limit is checked before stepping, so no extra row is fetched; a negative limit means no
  // limit. A step error ends the loop as the end would.
  while ((limit < 0 || rows < limit) && sqlite3_step(s) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(s); ++i) sink += sqlite3_column_bytes(s, i);
    ++rows;
  }
  sqlite3_finalize(s);
  // Folding sink into the result keeps the column reads from being dropped as unused work.
  return rows + (sink < 0 ? 1 : 0);
}

std::vector<std::int64_t> tableSizes(int argc, char** argv, std::vector<std::int64_t> sizes) {
  const char* huge = std::getenv("TARVELIN_BENCH_10M");
  // Only the first argument is looked at. An unset, empty or "0" variable leaves the sizes as
  // given, and 10,000,000 goes last, so sizes.back() is the largest.
  if ((argc > 1 && std::strcmp(argv[1], "--10m") == 0) ||
      (huge && *huge && std::strcmp(huge, "0") != 0))
    sizes.push_back(10000000);
  return sizes;
}

double medianSeconds(int repeats, const std::function<void()>& fn) {
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // With an even count this takes the upper middle: four runs give index 2.
  return times[times.size() / 2];
}

std::int64_t heapBytes() {
  // Blocks large enough for malloc to map them on their own (a keyset's vector, say) count too.
  const struct mallinfo2 m = mallinfo2();
  // uordblks counts bytes in use in the arenas; hblkhd counts the separately mapped blocks.
  return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
}

std::int64_t peakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  return 0;
}

void report(const std::string& name, double value, const std::string& unit, double baselineValue,
            const std::string& baselineName) {
  std::printf("%s %.4g %s ratio=%.3g baseline=%s\n", name.c_str(), value, unit.c_str(),
              baselineValue > 0 ? value / baselineValue : 0.0, baselineName.c_str());
  std::fflush(stdout);
}

void reportRssGrowth(const std::string& name, std::int64_t sinceKb) {
  // The growth goes from kilobytes to megabytes, and the ratio is its share of 100 MB: 150 MB
  // gives 1.5.
  report(name, static_cast<double>(peakRssKb() - sinceKb) / 1024.0, "MB", 100, "target_100_MB");
}

}  // namespace bench
