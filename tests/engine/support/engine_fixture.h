// Test fixture for the engine: a fresh temporary directory per test with a configuration file
// naming it as alias STANDARD1, an initialised engine and an open database, plus helpers that
// run SQL and read results as text. Tests run in parallel processes: nothing is shared.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace enginetest {

using Rows = std::vector<std::vector<std::string>>;

// A directory under the system's temporary folder, removed with everything in it.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
};

// Runs `body` as a user without privileges, where file permissions bind: in a child process
// that gives up the superuser's rights when the tests run as root, else right here. Returns what
// `body` returns (the child's answer comes back through a pipe), or why the child failed. The
// body must not use the parent's engine objects; directories it reads must be open to others.
std::string asUnprivileged(const std::function<std::string()>& body);

std::string text(const engine::Value& v);
std::string text(const engine::Record& r);  // values joined with "|"
// The cursor's record number and count, -1 where it gives none.
std::int64_t seqOf(engine::Cursor& cursor);
std::int64_t countOf(engine::Cursor& cursor);
// Every record of the cursor from the first on, as text.
Rows allRows(engine::Cursor& cursor);
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
// The source tree the tests were built from (CTest tells them), else the working directory.
std::string sourceDir();

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the configuration file; each line as given.
  void writeConfig(const std::string& content);
  // Makes grabli.db from the sample script through the engine.
  void seedSample();
  // Prepares and runs a statement that gives no result.
  engine::Code exec(std::string_view sql);
  // Prepares and runs a query; the code lands in *code when given, else must be ok.
  std::unique_ptr<engine::Cursor> open(std::string_view sql, bool live = true,
                                       engine::Code* code = nullptr);
  // Reads every record of a query to the end: the code of the first failure, else ok.
  engine::Code readAll(std::string_view sql, bool live = false);
  Rows rows(engine::Cursor& cursor) { return allRows(cursor); }
  // Runs a query for its records alone; statement and result are gone afterwards.
  Rows query(std::string_view sql);
  // The code's text followed by the entries' contexts, for messages in failed assertions.
  std::string errors() const;
  // A move as the grid makes one: ReadAt reads record n without moving, SeqNo moves to it,
  // Next and Prior one record on or back, Last to the end and back onto the last record, Reread
  // reads the result again and stays on the current record. `r` gets the record it lands on;
  // every call must succeed (wrap it in ASSERT_NO_FATAL_FAILURE).
  enum Step { ReadAt, SeqNo, Next, Prior, Last, Reread };
  void step(engine::Cursor& c, Step how, std::int64_t n, engine::Record& r);
  std::string file(const std::string& name) const { return dataDir + "/" + name; }

  TempDir tmp;
  std::string dataDir;
  std::string configPath;
  engine::Engine eng;
  std::unique_ptr<engine::Database> db;
  // The statements behind cursors opened by open(): they stay alive with the fixture.
  std::vector<std::unique_ptr<engine::Statement>> statements;
};

}  // namespace enginetest
