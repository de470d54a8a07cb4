// Sharing benchmark: thirty running copies of the program on one folder for a bounded time, a
// third of them readers (a copied GROUP BY and a live first screen), a third editors (lock a
// record through a live result, post a new price) and a third running UPDATE statements, each
// writer on records of its own. Printed: posts per second against one process alone doing the
// same mix in the same run, reads per second, refusals of a busy file, refusals as locked (none
// is right: nobody locks another's record) and lost updates (none is right: the prices of each
// process's records must have grown by exactly what it says it added).
// Usage: sharing_bench [--quick]
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/big_tables.h"

namespace {
using namespace engine;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kRows = 10000;
constexpr int kOwnRecords = 10;  // records each writer changes: keys me*10+1 .. me*10+10

// What one process did, sent to the parent through a pipe when its time is up.
struct Tally {
  std::int64_t reads = 0, posts = 0, busy = 0, falseLocked = 0, otherFailures = 0;
  std::int64_t added = 0;  // to the prices of its own records, by the posts that succeeded
};

enum class Role { reader, editor, updater, all };

class Worker {
 public:
  Worker(int me, Role role) : me_(me), role_(role) {}

  Tally run(Clock::duration span) {
    if (eng_.init() != code::ok || eng_.openDatabase("STANDARD1", "", db_) != code::ok) {
      ++t_.otherFailures;
      return t_;
    }
    const Clock::time_point end = Clock::now() + span;
    for (int round = 0; Clock::now() < end; ++round) {
      const Role role = role_ == Role::all ? static_cast<Role>(round % 3) : role_;
      if (role == Role::reader) read();
      if (role == Role::editor) edit(round);
      if (role == Role::updater) update(round);
    }
    return t_;
  }

 private:
  std::int64_t key(int round) const { return me_ * kOwnRecords + 1 + round % kOwnRecords; }
  std::string table() const { return bench::BigTables::tableName(kRows); }
  // Counts a failure by its kind; true for success.
  bool tally(Code c) {
    if (c == code::ok) return true;
    if (c == code::fileBusy) ++t_.busy;
    else if (c == code::recordLocked) ++t_.falseLocked;
    else ++t_.otherFailures;
    return false;
  }
  Code open(const std::string& sql, bool live, std::unique_ptr<Statement>& s,
            std::unique_ptr<Cursor>& c) {
    Code rc = db_->allocStatement(s);
    if (rc == code::ok) {
      s->setLiveRequest(live);
      rc = s->prepare(sql);
    }
    return rc == code::ok ? s->execute(c) : rc;
  }
  void read() {
    std::unique_ptr<Statement> s;
    std::unique_ptr<Cursor> c;
    const bool grouped = t_.reads % 2 == 0;
    const std::string sql =
        grouped ? "SELECT Model, count(*), sum(Price) FROM " + table() + " GROUP BY Model"
                : "SELECT * FROM " + table() + " WHERE Keyyy > 5000";
    Code rc = open(sql, !grouped, s, c);
    Record r;
    for (int i = 0; rc == code::ok && i < 20; ++i)
      if (Code n = c->next(&r); n != code::endOfData) rc = n;
    if (tally(rc)) ++t_.reads;
  }
  void edit(int round) {
    std::unique_ptr<Statement> s;
    std::unique_ptr<Cursor> c;
    const std::int64_t k = key(round);
    Record r;
    if (!tally(open("SELECT * FROM " + table() + " WHERE Keyyy = " + std::to_string(k), true, s,
                    c)) ||
        !tally(c->setToSeqNo(1)) || !tally(c->lockRecord(r)))
      return;
    const Value& price = r[1];  // a price of whole units may read as an integer
    r[1] = (std::holds_alternative<double>(price) ? std::get<double>(price)
            : std::holds_alternative<std::int64_t>(price)
                ? static_cast<double>(std::get<std::int64_t>(price))
                : 0.0) +
           1;
    if (!tally(c->modifyRecord(r, {false, true, false, false, false}))) {
      c->releaseLock();
      return;
    }
    ++t_.posts;
    ++t_.added;
  }
  void update(int round) {
    std::unique_ptr<Statement> s;
    std::unique_ptr<Cursor> c;
    if (!tally(open("UPDATE " + table() + " SET Price = Price + 1 WHERE Keyyy = " +
                        std::to_string(key(round)),
                    false, s, c)))
      return;
    ++t_.posts;
    ++t_.added;
  }

  int me_;
  Role role_;
  Engine eng_;
  std::unique_ptr<Database> db_;
  Tally t_;
};

// The sum of the prices of process `me`'s records, read by SQLite itself.
double ownSum(const std::string& file, int me) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* s = nullptr;
  const std::string sql = "SELECT total(Price) FROM big" + std::to_string(kRows) +
                          " WHERE Keyyy BETWEEN " + std::to_string(me * kOwnRecords + 1) +
                          " AND " + std::to_string(me * kOwnRecords + kOwnRecords);
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK ||
      sqlite3_step(s) != SQLITE_ROW)
    throw std::runtime_error(sqlite3_errmsg(db));
  const double sum = sqlite3_column_double(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return sum;
}

struct Outcome {
  Tally total;
  std::int64_t lost = 0;  // added by the processes but not found in the table
  double seconds = 0;
};

// Starts `n` processes together (process i in role `role`, or the role i % 3 when `role` is
// all and n > 1) and gathers what they did.
Outcome runProcesses(const std::string& file, int n, Role role, Clock::duration span) {
  std::vector<double> before;
  for (int me = 0; me < n; ++me) before.push_back(ownSum(file, me));
  int go[2];
  if (pipe(go) != 0) throw std::runtime_error("pipe");
  struct Child {
    pid_t pid;
    int report;
  };
  std::vector<Child> children;
  for (int me = 0; me < n; ++me) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      close(fds[0]);
      char byte = 0;
      if (read(go[0], &byte, 1) != 0) _exit(1);  // all start at once: at the pipe's end
      const Role mine = role == Role::all && n > 1 ? static_cast<Role>(me % 3) : role;
      const Tally t = Worker(me, mine).run(span);
      _exit(write(fds[1], &t, sizeof t) == sizeof t ? 0 : 1);
    }
    close(fds[1]);
    children.push_back({pid, fds[0]});
  }
  close(go[0]);
  const Clock::time_point start = Clock::now();
  close(go[1]);  // the end of the pipe: every child's read returns
  Outcome out;
  for (int me = 0; me < n; ++me) {
    Tally t;
    if (read(children[me].report, &t, sizeof t) != sizeof t) ++t.otherFailures;
    close(children[me].report);
    waitpid(children[me].pid, nullptr, 0);
    out.total.reads += t.reads;
    out.total.posts += t.posts;
    out.total.busy += t.busy;
    out.total.falseLocked += t.falseLocked;
    out.total.otherFailures += t.otherFailures;
    out.lost += t.added - static_cast<std::int64_t>(ownSum(file, me) - before[me] + 0.5);
  }
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const Clock::duration span = quick ? std::chrono::seconds(2) : std::chrono::seconds(6);
  constexpr int kProcesses = 30;
  try {
    bench::BigTables tables({kRows});
    const std::string file = tables.filePath(kRows);
    const Outcome alone = runProcesses(file, 1, Role::all, span);
    const Outcome shared = runProcesses(file, kProcesses, Role::all, span);
    const double alonePosts = static_cast<double>(alone.total.posts) / alone.seconds;
    const std::string n = std::to_string(kProcesses);
    bench::report("sharing_posts_per_s_1_process", alonePosts, "posts/s", alonePosts,
                  "sharing_posts_per_s_1_process");
    bench::report("sharing_posts_per_s_" + n + "_processes",
                  static_cast<double>(shared.total.posts) / shared.seconds, "posts/s",
                  alonePosts, "sharing_posts_per_s_1_process");
    const double aloneReads = static_cast<double>(alone.total.reads) / alone.seconds;
    bench::report("sharing_reads_per_s_1_process", aloneReads, "reads/s", aloneReads,
                  "sharing_reads_per_s_1_process");
    bench::report("sharing_reads_per_s_" + n + "_processes",
                  static_cast<double>(shared.total.reads) / shared.seconds, "reads/s",
                  aloneReads, "sharing_reads_per_s_1_process");
    // Counts against all the calls made: a ratio of 0 is the target for the last three.
    const double calls = static_cast<double>(shared.total.reads + shared.total.posts +
                                             shared.total.busy + shared.total.falseLocked +
                                             shared.total.otherFailures);
    bench::report("sharing_busy_refusals_" + n + "_processes",
                  static_cast<double>(shared.total.busy), "calls", calls, "all_calls");
    bench::report("sharing_false_locked_" + n + "_processes",
                  static_cast<double>(shared.total.falseLocked + alone.total.falseLocked),
                  "calls", calls, "all_calls");
    bench::report("sharing_lost_updates_" + n + "_processes",
                  static_cast<double>(shared.lost + alone.lost), "updates",
                  static_cast<double>(shared.total.posts), "all_posts");
    bench::report("sharing_other_failures_" + n + "_processes",
                  static_cast<double>(shared.total.otherFailures + alone.total.otherFailures),
                  "calls", calls, "all_calls");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sharing_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
