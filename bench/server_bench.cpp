// Server benchmark, against the throwaway cluster of scripts/pg-cluster (TARVELIN_PG_HOST and
// TARVELIN_PG_PORT; scripts/bench starts one). Two figures, each against raw libpq in the same
// run:
//  - a load test: 30 client processes, each with an engine of its own, read records and add 1
//    to a counter of a random record of a small table through live results for a bounded time.
//    No update may be lost: the counters' sum must equal the increments the clients saw
//    succeed; every refused one must be the conflict code. Throughput is compared with the same
//    read-then-compare-and-write work done by raw libpq.
//  - a posted edit (Edit, then Post of one value, compared with every original value) on a live
//    result, and the open of a one-record live result: round trips (the engine's count) and
//    time per edit and per open, against raw libpq reading the record and writing it with an
//    UPDATE that compares the value read (two round trips), and against one SELECT.
//  - a 1,000,000-record result: the time to the first screen (open and 20 records), the time
//    until the count is exact (the whole result read into the engine's scratch file), and the
//    client memory it takes, against fetching the result with PQexec.
// Usage: server_bench [--quick]
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "common/CounterClient.h"
#include "engine/engine.h"
#include "engine/server/pg_database.h"

namespace {
using namespace engine;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 30;
constexpr int kRecords = 10;  // few records, so that clients meet on the same one

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

PGconn* rawConnect() {
  const std::string host = env("TARVELIN_PG_HOST"), port = env("TARVELIN_PG_PORT");
  const char* keys[] = {"host", "port", "user", "dbname", nullptr};
  const char* values[] = {host.c_str(), port.c_str(), "tarvelin", "tarvelin", nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
  return c;
}

std::string rawValue(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  if (PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK)
    throw std::runtime_error(PQerrorMessage(c));
  std::string out = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return out;
}

long rssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

using Tally = testing_support::CounterTally;

// The same work on raw libpq: read, and for an edit a compare-and-write of the value read.
Tally rawClient(unsigned seed, Clock::time_point end) {
  Tally t;
  PGconn* c = rawConnect();
  std::mt19937 rng(seed);
  while (Clock::now() < end) {
    const std::string id = std::to_string(1 + rng() % kRecords);
    const bool edit = rng() % 10 < 3;
    const char* p1[] = {id.c_str()};
    PGresult* r = PQexecParams(c, "SELECT id, n FROM counters WHERE id = $1", 1, nullptr, p1,
                               nullptr, nullptr, 0);
    const std::string n = PQntuples(r) ? PQgetvalue(r, 0, 1) : "0";
    PQclear(r);
    if (edit) {
      const std::string next = std::to_string(std::atoll(n.c_str()) + 1);
      const char* p3[] = {next.c_str(), id.c_str(), n.c_str()};
      r = PQexecParams(c, "UPDATE counters SET n = $1 WHERE id = $2 AND n = $3", 3, nullptr, p3,
                       nullptr, nullptr, 0);
      if (std::atoi(PQcmdTuples(r)) == 1)
        ++t.increments;
      else
        ++t.conflicts;
      PQclear(r);
    }
    ++t.ops;
  }
  PQfinish(c);
  return t;
}

// Runs the clients as processes for `seconds`.
Tally runClients(bool throughEngine, double seconds) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  return testing_support::runClientProcesses(kClients, [&](unsigned seed) {
    return throughEngine ? testing_support::counterClient(seed, end, kRecords, 3)
                         : rawClient(seed, end);
  });
}

int loadTest(PGconn* admin, double seconds) {
  int failures = 0;
  Tally results[2];
  for (int engineRun = 0; engineRun < 2; ++engineRun) {
    rawValue(admin,
             "DROP TABLE IF EXISTS counters; CREATE TABLE counters (id int PRIMARY KEY, "
             "n bigint NOT NULL, note text); INSERT INTO counters "
             "SELECT i, 0, 'record ' || i FROM generate_series(1, " +
                 std::to_string(kRecords) + ") i");
    const Tally t = runClients(engineRun == 1, seconds);
    results[engineRun] = t;
    const long sum = std::atol(rawValue(admin, "SELECT sum(n) FROM counters").c_str());
    const char* who = engineRun ? "engine" : "raw_libpq";
    std::printf("load_%s ops=%ld increments=%ld conflicts=%ld errors=%ld counter_sum=%ld\n", who,
                t.ops, t.increments, t.conflicts, t.otherFailures, sum);
    if (sum != t.increments || t.otherFailures != 0) {
      std::printf("load_%s FAILED: an update was lost or a call failed otherwise\n", who);
      ++failures;
    }
  }
  const double ratio = static_cast<double>(results[1].ops) / std::max<long>(1, results[0].ops);
  std::printf("load_throughput %.0f ops/s ratio=%.2f baseline=raw_libpq\n",
              results[1].ops / seconds, ratio);
  return failures;
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Edits and opens through the engine, each against the same work on raw libpq.
void editsAndOpens(PGconn* admin, int times) {
  rawValue(admin,
           "DROP TABLE IF EXISTS counters; CREATE TABLE counters (id int PRIMARY KEY, "
           "n bigint NOT NULL, note text); INSERT INTO counters VALUES (1, 0, 'record 1')");
  Engine eng;
  std::unique_ptr<Database> db;
  if (eng.init() != code::ok || eng.openDatabase("CLASS", "", db) != code::ok)
    throw std::runtime_error("cannot open the server alias");
  auto* server = dynamic_cast<pg::PgDatabase*>(db.get());
  std::unique_ptr<Statement> st;
  std::unique_ptr<Cursor> c;
  Record r;
  auto open = [&] {
    c.reset();
    st.reset();
    db->allocStatement(st);
    st->setLiveRequest(true);
    if (st->prepare("SELECT id, n, note FROM counters.db WHERE id = 1") != code::ok ||
        st->execute(c) != code::ok || c->next(&r) != code::ok)
      throw std::runtime_error("the open failed");
  };
  open();  // the table's catalog is read once per connection
  std::uint64_t trips = server->roundTrips();
  auto start = Clock::now();
  for (int i = 0; i < times; ++i) open();
  const double openMs = msSince(start) / times;
  const double openTrips = static_cast<double>(server->roundTrips() - trips) / times;
  trips = server->roundTrips();
  start = Clock::now();
  for (int i = 0; i < times; ++i) {
    if (c->lockRecord(r) != code::ok) throw std::runtime_error("Edit failed");
    r[1] = std::get<std::int64_t>(r[1]) + 1;
    if (c->modifyRecord(r, {false, true, false}) != code::ok)
      throw std::runtime_error("Post failed");
  }
  const double editMs = msSince(start) / times;
  const double editTrips = static_cast<double>(server->roundTrips() - trips) / times;
  c.reset();
  st.reset();

  PGconn* raw = rawConnect();
  start = Clock::now();
  for (int i = 0; i < times; ++i) {
    PGresult* got = PQexecParams(raw, "SELECT id, n, note FROM counters WHERE id = 1", 0, nullptr,
                                 nullptr, nullptr, nullptr, 0);
    PQclear(got);
  }
  const double rawOpenMs = msSince(start) / times;
  start = Clock::now();
  for (int i = 0; i < times; ++i) {
    PGresult* got = PQexecParams(raw, "SELECT n FROM counters WHERE id = 1", 0, nullptr, nullptr,
                                 nullptr, nullptr, 0);
    const std::string n = PQgetvalue(got, 0, 0), next = std::to_string(std::atoll(n.c_str()) + 1);
    PQclear(got);
    const char* p[] = {next.c_str(), n.c_str()};
    got = PQexecParams(raw, "UPDATE counters SET n = $1 WHERE id = 1 AND n = $2", 2, nullptr, p,
                       nullptr, nullptr, 0);
    PQclear(got);
  }
  const double rawEditMs = msSince(start) / times;
  PQfinish(raw);
  std::printf("posted_edit_round_trips %.1f ratio=%.2f baseline=raw_libpq_update (2 round trips)\n",
              editTrips, editTrips / 2);
  std::printf("posted_edit %.3f ms ratio=%.2f baseline=raw_libpq_update (%.3f ms)\n", editMs,
              editMs / rawEditMs, rawEditMs);
  std::printf("open_round_trips %.1f ratio=%.2f baseline=raw_libpq_select (1 round trip)\n",
              openTrips, openTrips);
  std::printf("open_one_record %.3f ms ratio=%.2f baseline=raw_libpq_select (%.3f ms)\n", openMs,
              openMs / rawOpenMs, rawOpenMs);
}

void bigResult(PGconn* admin, long records) {
  rawValue(admin,
           "DROP TABLE IF EXISTS big; CREATE TABLE big (k int PRIMARY KEY, name text, "
           "price numeric(12,2)); INSERT INTO big SELECT i, 'phone ' || i, i % 1000 "
           "FROM generate_series(1, " +
               std::to_string(records) + ") i; ANALYZE big");
  Engine eng;
  std::unique_ptr<Database> db;
  std::unique_ptr<Statement> st;
  std::unique_ptr<Cursor> c;
  if (eng.init() != code::ok || eng.openDatabase("CLASS", "", db) != code::ok)
    throw std::runtime_error("cannot open the server alias");
  const long before = rssKb();
  auto start = Clock::now();
  db->allocStatement(st);
  st->setLiveRequest(true);
  std::int64_t count = 0;
  Record r;
  if (st->prepare("SELECT * FROM big.db ORDER BY k") != code::ok || st->execute(c) != code::ok)
    throw std::runtime_error("the big query failed");
  c->recordCount(count);
  for (int i = 0; i < 20; ++i) c->next(&r);
  const double engineMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // The rest is read in idle-time pieces until the count is exact.
  for (bool finished = false; !finished;)
    if (c->backgroundStep(finished) != code::ok) throw std::runtime_error("reading failed");
  c->recordCount(count);
  const double countMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const long engineKb = rssKb() - before;
  c->setToSeqNo(count / 2);  // a jump, and the last screen
  c->current(r);
  c->setToSeqNo(count);
  c->current(r);
  c.reset();
  st.reset();

  PGconn* raw = rawConnect();
  const long rawBefore = rssKb();
  start = Clock::now();
  PGresult* all = PQexec(raw, "SELECT * FROM big ORDER BY k");
  const double rawMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const long rawKb = rssKb() - rawBefore;
  PQclear(all);
  PQfinish(raw);
  std::printf("first_screen_%ld %.1f ms ratio=%.3f baseline=raw_libpq_fetch_all (%.1f ms)\n",
              static_cast<long>(count), engineMs, engineMs / rawMs, rawMs);
  std::printf("exact_count_%ld %.1f ms ratio=%.3f baseline=raw_libpq_fetch_all (%.1f ms)\n",
              static_cast<long>(count), countMs, countMs / rawMs, rawMs);
  std::printf(
      "client_memory_%ld %.2f bytes/record ratio=%.4f baseline=raw_libpq_fetch_all "
      "(%.2f bytes/record)\n",
      count, engineKb * 1024.0 / count, static_cast<double>(std::max(engineKb, 1L)) / rawKb,
      rawKb * 1024.0 / count);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  if (env("TARVELIN_PG_HOST").empty()) {
    std::printf("server_bench skipped: no cluster (scripts/pg-cluster start)\n");
    return 0;
  }
  const std::string config = "/tmp/tarvelin-server-bench-" + std::to_string(getpid()) + ".ini";
  std::ofstream(config) << "[CLASS]\nTYPE=POSTGRESQL\nSERVER NAME=" << env("TARVELIN_PG_HOST")
                        << "\nPORT=" << env("TARVELIN_PG_PORT")
                        << "\nDATABASE NAME=tarvelin\nUSER NAME=tarvelin\n";
  setenv("TARVELIN_ENGINE_CONFIG", config.c_str(), 1);
  int failures = 0;
  try {
    PGconn* admin = rawConnect();
    failures += loadTest(admin, quick ? 2.0 : 5.0);
    editsAndOpens(admin, quick ? 200 : 2000);
    bigResult(admin, quick ? 100000 : 1000000);
    rawValue(admin, "DROP TABLE IF EXISTS counters, big");
    PQfinish(admin);
  } catch (const std::exception& e) {
    std::printf("server_bench failed: %s\n", e.what());
    failures++;
  }
  std::remove(config.c_str());
  return failures ? 1 : 0;
}
