// A class at once, briefly: 30 client processes, each with an engine of its own, read records of
// one small table and add 1 to a counter through live results for two seconds. No update may be
// lost (the counters' sum equals the increments the clients saw succeed) and every refused one
// must be the conflict of Post's rule, nothing else. The longer run with its throughput is
// bench/server_bench.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "common/ServerSchema.h"
#include "support/engine_fixture.h"

namespace enginetest {
namespace {
using namespace engine;

constexpr int kClients = 30;
constexpr int kRecords = 5;  // few records, so that clients meet on the same one

struct Tally {
  long ops = 0, increments = 0, conflicts = 0, otherFailures = 0;
};

Tally client(unsigned seed, std::chrono::steady_clock::time_point end) {
  Tally t;
  Engine eng;
  std::unique_ptr<Database> db;
  if (eng.init() != code::ok || eng.openDatabase("CLASS", "", db) != code::ok) {
    t.otherFailures = 1;
    return t;
  }
  std::mt19937 rng(seed);
  while (std::chrono::steady_clock::now() < end) {
    const bool edit = rng() % 10 < 5;
    std::unique_ptr<Statement> st;
    std::unique_ptr<Cursor> c;
    Record r;
    db->allocStatement(st);
    st->setLiveRequest(edit);
    Code rc = st->prepare("SELECT id, n FROM counters.db WHERE id = " +
                          std::to_string(1 + rng() % kRecords));
    if (rc == code::ok) rc = st->execute(c);
    if (rc == code::ok) rc = c->next(&r);
    if (rc == code::ok && edit) rc = c->lockRecord(r);
    if (rc == code::ok && edit) {
      r[1] = std::get<std::int64_t>(r[1]) + 1;
      rc = c->modifyRecord(r, {false, true});
      if (rc == code::ok) ++t.increments;
      if (rc == code::recordChanged) {
        ++t.conflicts;
        rc = c->releaseLock();
      }
    }
    if (rc != code::ok) ++t.otherFailures;
    ++t.ops;
  }
  return t;
}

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

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (int i = 0; i < kClients; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      const Tally t = client(17u * static_cast<unsigned>(i) + 1, end);
      _exit(write(fds[1], &t, sizeof t) == sizeof t ? 0 : 1);
    }
  }
  close(fds[1]);
  Tally sum, one;
  int reports = 0;
  while (read(fds[0], &one, sizeof one) == sizeof one) {
    ++reports;
    sum.ops += one.ops;
    sum.increments += one.increments;
    sum.conflicts += one.conflicts;
    sum.otherFailures += one.otherFailures;
  }
  close(fds[0]);
  while (wait(nullptr) > 0) {
  }
  EXPECT_EQ(reports, kClients);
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
