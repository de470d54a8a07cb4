// A fixture for behaviour that both backends must share: each test runs once on a local
// database of table files and once on a PostgreSQL database (a schema of its own on the test
// cluster), both seeded with the sample table grabli through the engine, so the two cannot
// drift. The server run is skipped without a cluster (failed under CI).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "common/ServerSchema.h"
#include "engine/engine.h"
#include "support/engine_fixture.h"

namespace enginetest {

enum class Backend { Local, Server };

class BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override;
  void TearDown() override;

  bool server() const { return GetParam() == Backend::Server; }
  engine::Code exec(std::string_view sql) { return exec(*db, sql); }
  engine::Code exec(engine::Database& on, std::string_view sql);
  // Prepares and runs a query on `on` (the fixture's database when null).
  std::unique_ptr<engine::Cursor> open(std::string_view sql, bool live = true,
                                       engine::Code* code = nullptr,
                                       engine::Database* on = nullptr);
  Rows rows(engine::Cursor& cursor) { return allRows(cursor); }
  std::string errors() const { return errors(eng); }
  static std::string errors(const engine::Engine& e);
  // A second user: an engine of its own on the same database (`other`, `otherDb`).
  void openSecondSession();

  TempDir tmp;
  std::string configPath;
  std::optional<testing_support::ServerSchema> schema;
  engine::Engine eng, other;
  std::unique_ptr<engine::Database> db, otherDb;
  // The statements behind cursors opened by open(), on either database.
  std::vector<std::unique_ptr<engine::Statement>> statements;
};

std::string backendName(const ::testing::TestParamInfo<Backend>& info);

}  // namespace enginetest
