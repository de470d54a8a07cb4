// Opening a result as the data set does, for the benchmarks' figures.
#include "support/open_query.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace bench {

// Turns any result other than code::ok into a std::runtime_error that reads "<what> failed with
// code <n>". Callers can therefore chain engine calls without checking each one.
void must(engine::Code c, const char* what) {
  if (c != engine::code::ok)
    throw std::runtime_error(std::string(what) + " failed with code " + std::to_string(c));
}

std::unique_ptr<engine::Database> openBigTables(engine::Engine& eng) {
  must(eng.init(), "init");
  std::unique_ptr<engine::Database> db;
  must(eng.openDatabase("STANDARD1", "", db), "openDatabase");
  return db;
}

Opened openQuery(engine::Database& db, const std::string& sql, bool live) {
  Opened o;
  must(db.allocStatement(o.stmt), "allocStatement");
  o.stmt->setLiveRequest(live);
  must(o.stmt->prepare(sql), "prepare");
  must(o.stmt->execute(o.cursor), "execute");
  // The count is requested and then dropped, so that its cost is part of the measured open.
  std::int64_t count = 0;
  must(o.cursor->recordCount(count), "recordCount");
  engine::Record r;
  // Reads at most kPage (20) records and stops early at the first result that is not ok. Each
  // record read overwrites r and is discarded.
  for (int i = 0; i < kPage && o.cursor->next(&r) == engine::code::ok; ++i) {
  }
  return o;
}

namespace {

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // Converts to milliseconds. For example, 1 s and 500000 ns gives 1000 + 0.5 = 1000.5.
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

double finishInBackground(engine::Cursor& c, double* longestCpu) {
  using Clock = std::chrono::steady_clock;
  double longest = 0, cpu = 0;
  // Each step is measured on its own. Only the largest wall and processor times are kept, not
  // their sums.
  for (bool finished = false; !finished;) {
    const Clock::time_point t0 = Clock::now();
    const double c0 = threadCpuMs();
    must(c.backgroundStep(finished), "backgroundStep");
    cpu = std::max(cpu, threadCpuMs() - c0);
    longest =
        std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  if (longestCpu) *longestCpu = cpu;
  return longest;
}

}  // namespace bench
