// The many-clients load runs (the server load test and the server benchmark): a client, through
// an engine of its own, reads a random record of the small table `counters.db` of alias CLASS,
// and for some reads adds 1 to its counter through a live result, by Post's rule; the clients
// run as processes and their tallies are summed. Header only, so the benchmarks use it without
// the test library.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "engine/engine.h"

namespace testing_support {

struct CounterTally {
  long ops = 0, increments = 0, conflicts = 0, otherFailures = 0;
  long reports = 1;  // how many clients' tallies this sums
};

// Works until `end`: `records` records, an edit for `editsInTen` reads in ten.
inline CounterTally counterClient(unsigned seed, std::chrono::steady_clock::time_point end,
                                  int records, unsigned editsInTen) {
  using namespace engine;
  CounterTally t;
  Engine eng;
  std::unique_ptr<Database> db;
  if (eng.init() != code::ok || eng.openDatabase("CLASS", "", db) != code::ok) {
    t.otherFailures = 1;
    return t;
  }
  std::mt19937 rng(seed);
  while (std::chrono::steady_clock::now() < end) {
    const bool edit = rng() % 10 < editsInTen;
    std::unique_ptr<Statement> st;
    std::unique_ptr<Cursor> c;
    Record r;
    db->allocStatement(st);
    st->setLiveRequest(edit);
    Code rc = st->prepare("SELECT id, n FROM counters.db WHERE id = " +
                          std::to_string(1 + rng() % static_cast<unsigned>(records)));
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

// Runs `clients` processes, client i working `work(seed_i)`, and sums their tallies (`reports`
// says how many came back). Call it before any thread is started.
template <class Work>
CounterTally runClientProcesses(int clients, Work work) {
  CounterTally sum;
  sum.reports = 0;
  int fds[2];
  if (pipe(fds) != 0) return sum;
  for (int i = 0; i < clients; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const CounterTally t = work(17u * static_cast<unsigned>(i) + 1);
      _exit(write(fds[1], &t, sizeof t) == sizeof t ? 0 : 1);
    }
  }
  close(fds[1]);
  CounterTally one;
  while (read(fds[0], &one, sizeof one) == sizeof one) {
    sum.ops += one.ops;
    sum.increments += one.increments;
    sum.conflicts += one.conflicts;
    sum.otherFailures += one.otherFailures;
    sum.reports += one.reports;
  }
  close(fds[0]);
  while (wait(nullptr) > 0) {
  }
  return sum;
}

}  // namespace testing_support
