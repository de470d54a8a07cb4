// Opening a result as the data set does, for the benchmarks' figures.
#include "support/open_query.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace bench {

void must(engine::Code c, const char* what) {
  if (c != engine::code::ok)
    throw std::runtime_error(std::string(what) + " failed with code " + std::to_string(c));
}

Opened openQuery(engine::Database& db, const std::string& sql, bool live) {
  Opened o;
  must(db.allocStatement(o.stmt), "allocStatement");
  o.stmt->setLiveRequest(live);
  must(o.stmt->prepare(sql), "prepare");
  must(o.stmt->execute(o.cursor), "execute");
  std::int64_t count = 0;
  must(o.cursor->recordCount(count), "recordCount");
  engine::Record r;
  for (int i = 0; i < kPage && o.cursor->next(&r) == engine::code::ok; ++i) {
  }
  return o;
}

double finishInBackground(engine::Cursor& c) {
  using Clock = std::chrono::steady_clock;
  double longest = 0;
  for (bool finished = false; !finished;) {
    const Clock::time_point t0 = Clock::now();
    must(c.backgroundStep(finished), "backgroundStep");
    longest =
        std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return longest;
}

}  // namespace bench
