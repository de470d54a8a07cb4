// Test fixture for a server database: a schema of its own on the test cluster, an engine whose
// configuration names the cluster twice (STANDARD1 as its superuser, LEARNER as the role that
// logs in with a password), the open database, and helpers that run statements on it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ServerSchema.h"
#include "support/engine_fixture.h"

namespace enginetest {

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Prepares and runs a statement; its result, if any, is dropped.
  engine::Code exec(std::string_view sql);
  // Prepares and runs a statement asked live; the code lands in *rc when given, else must be ok.
  std::unique_ptr<engine::Cursor> open(std::string_view sql, engine::Code* rc = nullptr);
  std::vector<engine::ErrorEntry> entries() const;
  std::string errors() const;

  testing_support::ServerPlace place_;
  TempDir tmp;
  std::string config;
  std::optional<testing_support::ServerSchema> schema;
  engine::Engine eng;
  std::unique_ptr<engine::Database> db;
  std::vector<std::unique_ptr<engine::Statement>> statements;
};

}  // namespace enginetest
