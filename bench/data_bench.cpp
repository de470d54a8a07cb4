// The data layer's cost over the engine: the large-table figures measured through TQuery and a
// 20-row data link, each printed with its ratio to the same work done through the engine API
// alone, measured in the same run. Builds its tables once in a temp directory. As in the
// program, counts are finished in idle work after the first screen: an open line is what the
// user waits for, and a count line times the count's completion on its own.
// Usage: data_bench [records...] (default 100000 1000000).
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "data/Exceptions.h"
#include "data/Prompts.h"
#include "data/TDataSource.h"
#include "data/TQuery.h"
#include "data/TSession.h"
#include "engine/engine.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRows = 20;

long rssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// Best of `runs` timings of fn, in milliseconds.
double timeMs(int runs, const std::function<void()>& fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

void line(const std::string& name, double value, const char* unit, double baseline,
          const std::string& baselineName) {
  // A baseline is its own reference: ratio 1 against itself.
  const bool self = baselineName.empty();
  std::printf("%s %.3f %s ratio=%.2f baseline=%s\n", name.c_str(), value, unit,
              self ? 1.0 : (baseline > 0 ? value / baseline : 0.0),
              self ? name.c_str() : baselineName.c_str());
  std::fflush(stdout);
}

void check(engine::Code c, const char* what) {
  if (c != engine::code::ok) {
    std::fprintf(stderr, "engine failure %04X at %s\n", c, what);
    std::exit(1);
  }
}

// Best of `runs` timings of fn in milliseconds, each run after an untimed setup.
double timeAfterMs(int runs, const std::function<void()>& setup, const std::function<void()>& fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    setup();
    best = std::min(best, timeMs(1, fn));
  }
  return best;
}

// The program's idle time, on demand: finish() runs the requested steps until none is left.
class BenchIdle : public TIdleWork {
 public:
  void request(const void* owner, std::function<bool()> step) override {
    cancel(owner);
    steps_.emplace_back(owner, std::move(step));
  }
  void cancel(const void* owner) override {
    std::erase_if(steps_, [owner](const auto& s) { return s.first == owner; });
  }
  void finish() {
    while (!steps_.empty()) {
      auto step = steps_.front();
      steps_.erase(steps_.begin());
      if (step.second()) steps_.push_back(step);
    }
  }

 private:
  std::vector<std::pair<const void*, std::function<bool()>>> steps_;
};

// A 20-row link, as the grid holds one.
struct GridLink : TDataLink {
  GridLink() { setBufferCount(kRows); }
};

// Creates big_<n>.db with grabli's columns and n records.
std::string buildTable(TSession& session, const std::string& dir, int n) {
  const std::string name = "big_" + std::to_string(n);
  TQuery create;
  create.setSessionName(session.sessionName());
  create.setDatabaseName("STANDARD1");
  create.SQL().setText("CREATE TABLE " + name +
                       ".db (Keyyy AUTOINC, Price MONEY, Camera BOOLEAN, PhoneName VARCHAR(30), "
                       "Model VARCHAR(30))");
  try {
    create.Open();
  } catch (const ENoResultSet&) {
  }
  sqlite3* db = nullptr;
  sqlite3_open((dir + "/" + name + ".db").c_str(), &db);
  const std::string fill =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
      std::to_string(n) + ") INSERT INTO " + name +
      " (Price, Camera, PhoneName, Model) SELECT (x * 37) % 1500 + 0.5, x % 2, "
      "'Phone ' || x, 'Model ' || (x % 97) FROM c";
  char* err = nullptr;
  if (sqlite3_exec(db, fill.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "fill failed: %s\n", err ? err : "?");
    std::exit(1);
  }
  sqlite3_close(db);
  return name;
}

struct EngineOnly {
  engine::Database* db;
  std::unique_ptr<engine::Statement> statement;
  std::unique_ptr<engine::Cursor> cursor;
  std::int64_t count = 0;
  void open(const std::string& sql) {
    cursor.reset();
    statement.reset();
    check(db->allocStatement(statement), "alloc");
    statement->setLiveRequest(true);
    check(statement->prepare(sql), "prepare");
    check(statement->execute(cursor), "execute");
    check(cursor->recordCount(count), "count");
    engine::Record r;
    for (int i = 0; i < kRows && cursor->next(&r) == engine::code::ok; ++i) {
    }
  }
  void finishCount() {
    for (bool finished = false; !finished;) check(cursor->backgroundStep(finished), "step");
    check(cursor->recordCount(count), "count");
  }
  void screenAt(std::int64_t first) {  // what a 20-row picture at `first` reads
    engine::Record r;
    for (std::int64_t s = first; s < first + kRows && s <= count; ++s)
      check(cursor->readAt(s, r), "readAt");
  }
};

void measure(TSession& session, BenchIdle& idle, const std::string& table, int n) {
  std::string tag = "_";
  tag += std::to_string(n);
  const std::string all = "SELECT * FROM " + table + ".db";
  const std::string filtered = all + " WHERE Price > 700";
  TDatabase* db = session.openDatabase("STANDARD1");
  EngineOnly e{db->handle(), nullptr, nullptr};

  TQuery q;
  q.setSessionName(session.sessionName());
  q.setDatabaseName("STANDARD1");
  q.setRequestLive(true);
  TDataSource source;
  source.setDataSet(&q);
  GridLink link;
  link.setDataSource(&source);
  const auto openQuery = [&](const std::string& sql) {
    q.Close();
    q.SQL().setText(sql);
    q.Open();
    (void)q.recordCount();
  };

  // Memory: what one open result moved through end to end adds, engine alone, then (with the
  // first still open, so neither reuses the other's freed memory) through the data set.
  long before = rssKiB();
  e.open(all);
  check(e.cursor->setToEnd(), "end");
  e.screenAt(e.count - kRows + 1);
  const long engineKiB = rssKiB() - before;
  before = rssKiB();
  openQuery(all);
  q.Last();
  const long dataKiB = rssKiB() - before;
  line("engine_rss_growth" + tag, static_cast<double>(engineKiB), "KiB", 0, "");
  line("data_rss_growth" + tag, static_cast<double>(dataKiB), "KiB",
       static_cast<double>(std::max(engineKiB, 1L)), "engine_rss_growth" + tag);
  q.Close();
  e.cursor.reset();
  e.statement.reset();

  for (const auto& [name, sql] : {std::pair{"open_live", all}, std::pair{"open_where", filtered}}) {
    const double base = timeMs(3, [&] { e.open(sql); });
    const double data = timeMs(3, [&] { openQuery(sql); });
    line(std::string("engine_") + name + tag, base, "ms", 0, "");
    line(std::string("data_") + name + tag, data, "ms", base, std::string("engine_") + name + tag);
    const std::string count = name == std::string("open_live") ? "count_live" : "count_where";
    const double baseCount = timeAfterMs(3, [&] { e.open(sql); }, [&] { e.finishCount(); });
    const double dataCount = timeAfterMs(3, [&] { openQuery(sql); }, [&] { idle.finish(); });
    line("engine_" + count + tag, baseCount, "ms", 0, "");
    line("data_" + count + tag, dataCount, "ms", baseCount, "engine_" + count + tag);
  }

  // The moves below run on exact counts, as they do once the idle work is done.
  e.open(all);
  e.finishCount();
  openQuery(all);
  idle.finish();
  const double baseLast = timeMs(3, [&] {
    check(e.cursor->setToEnd(), "end");
    e.screenAt(e.count - kRows + 1);
  });
  const double dataLast = timeMs(3, [&] { q.Last(); });
  line("engine_last" + tag, baseLast, "ms", 0, "");
  line("data_last" + tag, dataLast, "ms", baseLast, "engine_last" + tag);

  const double baseScreens = timeMs(3, [&] {
    for (int i = 0; i < 100; ++i) e.screenAt(e.count / 2 + std::int64_t(i) * kRows);
  });
  const double dataScreens = timeMs(3, [&] {
    q.setRecNo(n / 2);
    for (int i = 0; i < 100; ++i) q.moveBy(kRows);
  });
  line("engine_100_screens" + tag, baseScreens, "ms", 0, "");
  line("data_100_screens" + tag, dataScreens, "ms", baseScreens, "engine_100_screens" + tag);

  // Both jump to the same three numbers, each a screen the cursor has not read yet.
  std::int64_t target = n / 2;
  const double baseJump = timeMs(3, [&] {
    target += 1000;
    check(e.cursor->setToSeqNo(target), "seq");
    e.screenAt(target - (kRows - 1) / 2);
  });
  target = n / 2;
  const double dataJump = timeMs(3, [&] { q.setRecNo(target += 1000); });
  line("engine_move_to_n/2" + tag, baseJump, "ms", 0, "");
  line("data_move_to_n/2" + tag, dataJump, "ms", baseJump, "engine_move_to_n/2" + tag);

  q.Close();
  session.closeDatabase(db);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {100000, 1000000};

  std::string dir = (fs::temp_directory_path() / "tarvelin-data-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  const std::string config = dir + "/engine.ini";
  std::ofstream(config) << "[STANDARD1]\nTYPE=STANDARD\nPATH=" << dir << "\n";
  setenv("TARVELIN_ENGINE_CONFIG", config.c_str(), 1);
  int rc = 0;
  {
    TSession session("Bench");
    BenchIdle idle;
    session.setIdleWork(&idle);
    try {
      for (int n : sizes) measure(session, idle, buildTable(session, dir, n), n);
    } catch (const Exception& e) {
      std::fprintf(stderr, "failure: %s\n", e.message().c_str());
      rc = 1;
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
