// Shared by the benchmarks: the big tables' alias opened, a result opened as the data set opens
// one (its count asked and its first screen read), its background pieces run as the idle time
// runs them, and the check that turns an engine failure into the benchmark's own.
#pragma once

#include <memory>
#include <string>

#include "engine/engine.h"

namespace bench {

constexpr int kPage = 20;  // the records of a first screen

// Throws, naming `what`, unless `c` is code::ok.
void must(engine::Code c, const char* what);

// Initialises `eng` and opens the big tables' alias, STANDARD1.
std::unique_ptr<engine::Database> openBigTables(engine::Engine& eng);

struct Opened {
  std::unique_ptr<engine::Statement> stmt;
  std::unique_ptr<engine::Cursor> cursor;
};

// Opens `sql` (a live result, or with `live` false a read-only copy), reads its count and its
// first kPage records.
Opened openQuery(engine::Database& db, const std::string& sql, bool live = true);
// Runs the cursor's background pieces until it reports them finished; returns the longest
// piece in milliseconds. `longestCpu`, when given, gets the most processor time the calling
// thread spent in one piece: the piece's own work, without the time it waited for the worker
// or for a processor the machine's other programs held.
double finishInBackground(engine::Cursor& c, double* longestCpu = nullptr);

}  // namespace bench
