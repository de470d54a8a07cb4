// Files another connection holds: a table file or the record-lock file held for a moment (a
// change being saved elsewhere) is waited for, and the call succeeds; held past the engine's
// wait, the call fails as a busy file, never as a locked record; a cancel ends the wait. Several
// processes reading, updating and editing one folder at once are refused only the record that
// one of them really has locked, and lose no change.
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

#include "common/ChildProcess.h"
#include "support/engine_fixture.h"

namespace enginetest {
namespace {
using namespace engine;

constexpr int kRecords = 8;
const char* const kLockFile = ".tarvelin-record-locks";

class BusyFilesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(exec("CREATE TABLE p.db (Id INTEGER PRIMARY KEY, Name VARCHAR(10), Qty INTEGER)"),
              code::ok)
        << errors();
    ASSERT_EQ(exec("INSERT INTO p.db WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                   "FROM s WHERE x < " +
                   std::to_string(kRecords) + ") SELECT x, 'n' || x, 0 FROM s"),
              code::ok)
        << errors();
    live = open("SELECT * FROM p.db");
    ASSERT_EQ(lockAt(*live, 1), code::ok) << errors();  // makes the lock file
    ASSERT_EQ(live->releaseLock(), code::ok);
  }
  void TearDown() override {
    live.reset();
    EngineTest::TearDown();
  }
  static Code lockAt(Cursor& c, std::int64_t seqNo) {
    Record r;
    if (Code m = c.setToSeqNo(seqNo); m != code::ok) return m;
    return c.lockRecord(r);
  }
  // A connection of another program in the middle of writing `name`: it holds every lock on
  // the file (nobody reads or writes it meanwhile) until closed.
  static sqlite3* holdFile(const std::string& path) {
    sqlite3* other = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    return other;
  }
  // A live result, or a copy made by the worker.
  Code read(bool liveAsked) {
    Code c = code::ok;
    open(liveAsked ? "SELECT Name FROM p.db WHERE Id > 2"
                   : "SELECT DISTINCT Name FROM p.db WHERE Id > 2",
         liveAsked, &c);
    return c;
  }
  // Writes a new name into the first record, which the live result has locked.
  Code post() {
    const Record r{std::int64_t{1}, std::string("posted"), std::int64_t{0}};
    return live->modifyRecord(r, {false, true, false});
  }

  struct Case {
    const char* what;
    const char* file;
    const char* named;  // the table the message names (a copy, which may read many, names none)
    bool lockFirst;  // the live result's first record is locked before the file is held
    bool pastTheWait;  // also held past the wait (each such case costs the whole wait)
    std::function<Code()> act;
  };
  // Every call that reads or writes a table file, or reads or writes the lock file.
  std::vector<Case> cases() {
    const auto edit = [this] {
      const Code c = lockAt(*live, 2);
      if (c == code::ok) {
        EXPECT_EQ(live->releaseLock(), code::ok);
      }
      return c;
    };
    const auto update = [this] { return exec("UPDATE p.db SET Qty = Qty + 1 WHERE Id = 3"); };
    return {
        {"a copied read", "p.db", "", false, true, [this] { return read(false); }},
        {"a live read", "p.db", "p.db", false, true, [this] { return read(true); }},
        {"an UPDATE", "p.db", "p.db", false, true, update},
        {"an edit", "p.db", "p.db", false, false, edit},
        {"a post", "p.db", "p.db", true, true, [this] { return post(); }},
        {"an UPDATE", kLockFile, "", false, false, update},
        {"an edit", kLockFile, "", false, true, edit},
        {"a post", kLockFile, "", true, false, [this] { return post(); }},
    };
  }
  std::unique_ptr<Cursor> live;
};

TEST_F(BusyFilesTest, AFileHeldForAMomentIsWaitedFor) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(std::string(c.what) + " while another program holds " + c.file);
    if (c.lockFirst) {
      ASSERT_EQ(lockAt(*live, 1), code::ok) << errors();
    }
    std::promise<void> held;
    std::thread other([&, path = file(c.file)] {
      sqlite3* conn = holdFile(path);
      held.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      sqlite3_close(conn);  // rolls back, lets go
    });
    held.get_future().wait();
    EXPECT_EQ(c.act(), code::ok) << errors();
    other.join();
  }
  EXPECT_EQ(query("SELECT Name, Qty FROM p.db WHERE Id IN (1, 3)"),
            (Rows{{"posted", "0"}, {"n3", "2"}}));
}

// Held past the wait: the file is busy, the message says so and names the table, and nothing
// says a record is locked; a record locked for a post stays locked, so the post can be tried
// again. A cancel ends the wait early.
TEST_F(BusyFilesTest, AFileHeldPastTheWaitIsBusyNotLocked) {
  for (const Case& c : cases()) {
    if (!c.pastTheWait) continue;
    SCOPED_TRACE(std::string(c.what) + " while another program holds " + c.file);
    if (c.lockFirst) {
      ASSERT_EQ(lockAt(*live, 1), code::ok) << errors();
    }
    sqlite3* other = holdFile(file(c.file));
    EXPECT_EQ(c.act(), code::fileBusy);
    ErrorEntry e;
    ASSERT_TRUE(eng.errorEntry(1, e));
    EXPECT_EQ(e.code, code::fileBusy);
    EXPECT_EQ(e.context, "") << "nothing of SQLite's \"locked\"";
    EXPECT_EQ(eng.errorEntry(2, e) ? e.context : "", c.named);
    sqlite3_close(other);
    if (c.lockFirst) {
      EXPECT_EQ(post(), code::ok) << "the refused post kept its lock: " << errors();
    }
  }
  EXPECT_EQ(Engine::codeText(code::fileBusy),
            "The table file is busy: another user is reading or writing it. Try again in a "
            "moment.");

  eng.setCancelCheck([] { return true; });
  sqlite3* other = holdFile(file("p.db"));
  EXPECT_EQ(read(false), code::cancelled) << errors();
  EXPECT_EQ(exec("UPDATE p.db SET Qty = 5"), code::cancelled) << errors();
  sqlite3_close(other);
}

// Five processes on one folder, each reading the table, updating its own record by a
// statement and editing it through a live result, over and over, while this process holds a
// real lock on the last record: only that record is ever refused as locked, and every change
// each process made is in the table.
TEST_F(BusyFilesTest, ProcessesSharingAFolderAreRefusedOnlyTheLockedRecord) {
  constexpr int kProcesses = 5, kRounds = 25;
  ASSERT_EQ(lockAt(*live, kRecords), code::ok) << errors();
  enum Fault { falseLock = 1, realLockMissed = 2, otherFailure = 4 };
  struct Child {
    pid_t pid;
    int report;  // the changes it made, written when it ends
  };
  std::vector<Child> children;
  for (int me = 1; me <= kProcesses; ++me) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that failed hard
      close(fds[0]);
      testing_support::inChild([&] {
        Engine e;
        std::unique_ptr<Database> d;
        if (e.init() != code::ok || e.openDatabase("STANDARD1", "", d) != code::ok) return 8;
        int faults = 0;
        std::int64_t added = 0;
        // An unlocked record must never be refused as locked, and the locked one always is.
        const auto check = [&](Code c, bool lockedRecord) {
          if (lockedRecord) {
            if (c != code::recordLocked) faults |= realLockMissed;
          } else if (c == code::recordLocked) {
            faults |= falseLock;
          } else if (c != code::ok && c != code::fileBusy) {
            faults |= otherFailure;
          }
          return c == code::ok;
        };
        const auto run = [&](const std::string& sql, bool liveAsked,
                             std::unique_ptr<Statement>& s, std::unique_ptr<Cursor>& cur) {
          Code c = d->allocStatement(s);
          if (c == code::ok) {
            s->setLiveRequest(liveAsked);
            c = s->prepare(sql);
          }
          return c == code::ok ? s->execute(cur) : c;
        };
        const std::string mine = " WHERE Id = " + std::to_string(me);
        for (int round = 0; round < kRounds; ++round) {
          std::unique_ptr<Statement> s;
          std::unique_ptr<Cursor> cur;
          check(run("SELECT DISTINCT Qty FROM p.db", false, s, cur), false);
          if (check(run("UPDATE p.db SET Qty = Qty + 1" + mine, false, s, cur), false)) ++added;
          check(run("UPDATE p.db SET Qty = 0 WHERE Id = " + std::to_string(kRecords), false, s,
                    cur),
                true);
          if (!check(run("SELECT * FROM p.db" + mine, true, s, cur), false) ||
              cur->setToSeqNo(1) != code::ok)
            continue;
          Record r;
          if (!check(cur->lockRecord(r), false)) continue;
          r[2] = std::get<std::int64_t>(r[2]) + 100;
          if (check(cur->modifyRecord(r, {false, false, true}), false)) added += 100;
          else cur->releaseLock();
        }
        std::unique_ptr<Statement> s;
        std::unique_ptr<Cursor> cur;
        if (run("SELECT * FROM p.db", true, s, cur) == code::ok &&
            cur->setToSeqNo(kRecords) == code::ok) {
          Record r;
          check(cur->lockRecord(r), true);
        }
        if (write(fds[1], &added, sizeof added) != sizeof added) return 8;
        return faults;
      });
    }
    close(fds[1]);
    children.push_back({pid, fds[0]});
  }
  for (int me = 1; me <= kProcesses; ++me) {
    SCOPED_TRACE("process " + std::to_string(me));
    const Child& child = children[me - 1];
    std::int64_t added = -1;
    EXPECT_EQ(::read(child.report, &added, sizeof added), static_cast<ssize_t>(sizeof added));
    close(child.report);
    int status = -1;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: an unlocked record refused as locked; 2: the locked one not refused; 4: another "
           "failure";
    EXPECT_EQ(query("SELECT Qty FROM p.db WHERE Id = " + std::to_string(me)),
              (Rows{{std::to_string(added)}}))
        << "a change was lost";
  }
  EXPECT_EQ(query("SELECT Qty FROM p.db WHERE Id = " + std::to_string(kRecords)), (Rows{{"0"}}));
}

}  // namespace
}  // namespace enginetest
