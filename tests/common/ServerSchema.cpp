// The test cluster's place and a schema per test, through libpq directly.
#include "common/ServerSchema.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>

namespace testing_support {

std::optional<ServerPlace> serverPlace() {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  ServerPlace p{env("TARVELIN_PG_HOST"), env("TARVELIN_PG_PORT"), env("TARVELIN_PG_USER"),
                env("TARVELIN_PG_DATABASE"), env("TARVELIN_PG_LEARNER_PASSWORD")};
  // Host and port are required. Without them there is no server to test against, while user and
  // database fall back to defaults.
  if (p.host.empty() || p.port.empty()) return std::nullopt;
  if (p.user.empty()) p.user = "tarvelin";
  if (p.database.empty()) p.database = "tarvelin";
  return p;
}

bool serverRequired() {
  const char* ci = std::getenv("CI");
  // Any CI value except empty, "false" or "0" counts as set.
  return ci && *ci && std::string(ci) != "false" && std::string(ci) != "0";
}

ServerSchema::ServerSchema(const ServerPlace& place) : place_(place) {
  static int counter = 0;
  // Process id plus a per-process counter keep schemas apart across parallel test processes and
  // within one; pid 4321's second schema is "t4321_2".
  name_ = "t" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  // The options entry makes the server send only warnings and above, hiding notices such as those
  // of DROP ... CASCADE.
  const char* keys[] = {"host", "port", "user", "dbname", "options", nullptr};
  const char* values[] = {place.host.c_str(),
                          place.port.c_str(),
                          place.user.c_str(),
                          place.database.c_str(),
                          "-c client_min_messages=warning",
                          nullptr};
  admin_ = PQconnectdbParams(keys, values, 0);
  // EXPECT rather than ASSERT: the failure is recorded and construction goes on, so the exec calls
  // below fail and report too.
  EXPECT_EQ(PQstatus(admin_), CONNECTION_OK) << PQerrorMessage(admin_);
  exec("CREATE SCHEMA " + name_);
  exec("GRANT ALL ON SCHEMA " + name_ + " TO PUBLIC");
  exec("SET search_path = " + name_);
  // Every later connection of this process (the engine's) finds its tables here first.
  setenv("PGOPTIONS", ("-c search_path=" + name_).c_str(), 1);
}

ServerSchema::~ServerSchema() {
  // Unset first, so no later connection of this process asks for the schema about to be dropped.
  unsetenv("PGOPTIONS");
  exec("DROP SCHEMA IF EXISTS " + name_ + " CASCADE");
  PQfinish(admin_);
}

std::string ServerSchema::aliasSection(const std::string& alias, const std::string& user) const {
  return "[" + alias + "]\nTYPE=POSTGRESQL\nSERVER NAME=" + place_.host + "\nPORT=" + place_.port +
         "\nDATABASE NAME=" + place_.database +
         "\nUSER NAME=" + (user.empty() ? place_.user : user) + "\n";
}

std::string ServerSchema::exec(const std::string& sql) {
  PGresult* r = PQexec(admin_, sql.c_str());
  const ExecStatusType s = PQresultStatus(r);
  EXPECT_TRUE(s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK)
      << sql << ": " << PQerrorMessage(admin_);
  // Only the first column of the first row is returned. Commands, empty results and failures give
  // an empty string.
  std::string out = s == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return out;
}

}  // namespace testing_support
