// The test cluster of scripts/pg-cluster, for tests that need a PostgreSQL server: its place
// comes from the TARVELIN_PG_* variables that scripts/test exports. A test without them is
// skipped with the reason, except under CI, where it fails. Each test gets a schema of its own
// (made at the start, dropped with everything in it at the end) that every connection of the
// process uses first, so tests run in parallel never share a table. Test thread only.
#pragma once

#include <optional>
#include <string>

struct pg_conn;

namespace testing_support {

struct ServerPlace {
  std::string host, port, user, database, learnerPassword;
};

// The cluster's place, or nullopt when no cluster was started for the tests.
std::optional<ServerPlace> serverPlace();
// True under CI, where a missing server is a failure rather than a reason to skip.
bool serverRequired();

class ServerSchema {
 public:
  explicit ServerSchema(const ServerPlace& place);
  ~ServerSchema();
  ServerSchema(const ServerSchema&) = delete;
  ServerSchema& operator=(const ServerSchema&) = delete;

  const std::string& name() const { return name_; }
  // An alias section for the engine configuration: [alias] TYPE=POSTGRESQL and the place.
  std::string aliasSection(const std::string& alias, const std::string& user = {}) const;
  // Runs SQL as the cluster's superuser, outside the engine; returns the first value of the
  // first row ("" for none) and fails the test on an error.
  std::string exec(const std::string& sql);

 private:
  ServerPlace place_;
  std::string name_;
  pg_conn* admin_ = nullptr;
};

}  // namespace testing_support

// Gives `place` (a ServerPlace) or leaves the test: skipped with the reason, failed under CI.
#define TARVELIN_REQUIRE_SERVER(place)                                                         \
  const auto place##_found = ::testing_support::serverPlace();                                 \
  if (!place##_found) {                                                                        \
    if (::testing_support::serverRequired())                                                   \
      FAIL() << "CI runs the server tests: start the cluster with scripts/pg-cluster";         \
    GTEST_SKIP() << "no test cluster: TARVELIN_PG_HOST is not set (scripts/pg-cluster start)"; \
  }                                                                                            \
  const ::testing_support::ServerPlace& place = *place##_found
