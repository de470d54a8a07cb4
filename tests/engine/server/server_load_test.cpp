// A class at once, briefly: 30 client processes, each with an engine of its own, read records of
// one small table and add 1 to a counter through live results for two seconds. No update may be
// lost (the counters' sum equals the increments the clients saw succeed) and every refused one
// must be the conflict of Post's rule, nothing else. The longer run with its throughput is
// bench/server_bench.
#include <chrono>

#include "common/CounterClient.h"
#include "common/ServerSchema.h"
#include "support/engine_fixture.h"

namespace enginetest {
namespace {
using namespace engine;

constexpr int kClients = 30;
constexpr int kRecords = 5;  // few records, so that clients meet on the same one

using Tally = testing_support::CounterTally;

TEST(ServerLoad, ThirtyClientsLoseNoUpdateAndEveryRefusalIsTheConflict) {
  TARVELIN_REQUIRE_SERVER(place);
  testing_support::ServerSchema schema(place);
  TempDir tmp;
  const std::string config = tmp.path + "/engine.ini";
  writeFile(config, schema.aliasSection("CLASS"));
  setenv("TARVELIN_ENGINE_CONFIG", config.c_str(), 1);
  schema.exec("CREATE TABLE counters (id int PRIMARY KEY, n bigint NOT NULL)");
  schema.exec("INSERT INTO counters SELECT i, 0 FROM generate_series(1, " +
              std::to_string(kRecords) + ") i");

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  const Tally sum = testing_support::runClientProcesses(kClients, [&](unsigned seed) {
    return testing_support::counterClient(seed, end, kRecords, 5);
  });
  EXPECT_EQ(sum.reports, kClients);
  EXPECT_EQ(sum.otherFailures, 0);
  EXPECT_GT(sum.increments, 0);
  EXPECT_GT(sum.conflicts, 0) << "clients on five records meet";
  EXPECT_EQ(std::stol(schema.exec("SELECT sum(n) FROM counters")), sum.increments)
      << "an update was lost or counted twice";
  EXPECT_EQ(Engine::codeText(code::recordChanged), "The record was changed by another user.");
  std::printf("%ld operations, %ld increments, %ld conflicts\n", sum.ops, sum.increments,
              sum.conflicts);
}

}  // namespace
}  // namespace enginetest
