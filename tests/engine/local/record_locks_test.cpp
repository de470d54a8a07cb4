// Record locks: a locked record is refused to every other holder, to its edits and to the
// statements that would change it, while the rest of the table stays open to all; a lock whose
// process is gone (killed, exited, or an earlier process under the same id) is free at once.
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "support/engine_fixture.h"

namespace enginetest {
namespace {
using namespace engine;

class RecordLocksTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(exec("CREATE TABLE p.db (Id INTEGER PRIMARY KEY, Name VARCHAR(10), Qty SMALLINT)"),
              code::ok)
        << errors();
    ASSERT_EQ(exec("INSERT INTO p.db VALUES (1, 'a', 1), (2, 'b', 2), (3, 'c', 3)"), code::ok);
  }
  Rows table() { return query("SELECT Id, Name, Qty FROM p.db ORDER BY Id"); }
  // Locks record `seqNo` of a fresh live result and leaves the cursor on it.
  Code lockAt(Cursor& c, std::int64_t seqNo) {
    Record r;
    EXPECT_EQ(c.setToSeqNo(seqNo), code::ok);
    return c.lockRecord(r);
  }
};

// Another holder (an engine of its own, as another copy of the program has) locks record 2.
class HeldElsewhere : public RecordLocksTest {
 protected:
  void SetUp() override {
    RecordLocksTest::SetUp();
    ASSERT_EQ(other.init(), code::ok);
    ASSERT_EQ(other.openDatabase("STANDARD1", "", otherDb), code::ok);
    ASSERT_EQ(otherDb->allocStatement(otherStmt), code::ok);
    otherStmt->setLiveRequest(true);
    ASSERT_EQ(otherStmt->prepare("SELECT * FROM p.db"), code::ok);
    ASSERT_EQ(otherStmt->execute(holder), code::ok);
    ASSERT_EQ(lockAt(*holder, 2), code::ok);
  }
  Engine other;
  std::unique_ptr<Database> otherDb;
  std::unique_ptr<Statement> otherStmt;
  std::unique_ptr<Cursor> holder;
};

TEST_F(HeldElsewhere, OnlyTheLockedRecordIsRefused) {
  auto mine = open("SELECT * FROM p.db");
  EXPECT_EQ(lockAt(*mine, 2), code::recordLocked);
  EXPECT_EQ(errors(), "[10241/0] p.db\n") << "the message names the table, nothing of the holder";
  EXPECT_EQ(mine->deleteRecord(), code::recordLocked);
  // Another record of the same table is free to edit and delete meanwhile.
  Record r;
  ASSERT_EQ(lockAt(*mine, 1), code::ok) << errors();
  r = {std::int64_t{1}, std::string("mine"), std::int64_t{11}};
  ASSERT_EQ(mine->modifyRecord(r, {false, true, false}), code::ok) << errors();
  ASSERT_EQ(mine->setToSeqNo(3), code::ok);
  ASSERT_EQ(mine->deleteRecord(), code::ok) << errors();
  // The holder writes its record after all that.
  r = {std::int64_t{2}, std::string("held"), std::int64_t{22}};
  ASSERT_EQ(holder->modifyRecord(r, {false, true, true}), code::ok);
  EXPECT_EQ(table(), (Rows{{"1", "mine", "1"}, {"2", "held", "22"}}));
  EXPECT_EQ(lockAt(*mine, 2), code::ok) << "the write released the lock";
}

TEST_F(HeldElsewhere, AStatementThatWouldChangeTheLockedRecordIsRefusedWhole) {
  const struct {
    const char* sql;
    Code code;
  } cases[] = {
      {"UPDATE p.db SET Qty = 10 WHERE Id = 1", code::ok},
      {"UPDATE p.db SET Qty = 20", code::recordLocked},
      {"UPDATE p.db SET Qty = 30 WHERE Name = 'b'", code::recordLocked},
      {"UPDATE p.db SET Id = 9 WHERE Id = 2", code::recordLocked},
      {"DELETE FROM p.db WHERE Id > 1", code::recordLocked},
      {"INSERT OR REPLACE INTO p.db VALUES (2, 'x', 0)", code::recordLocked},
      {"DROP TABLE p.db", code::recordLocked},
      {"ALTER TABLE p.db RENAME COLUMN Qty TO Amount", code::recordLocked},
      {"DELETE FROM p.db WHERE Id = 3", code::ok},
      {"INSERT INTO p.db VALUES (4, 'd', 4)", code::ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(exec(c.sql), c.code) << errors();
    if (c.code == code::recordLocked) {
      EXPECT_EQ(errors(), "[10241/0] p.db\n");
    }
  }
  EXPECT_EQ(table(), (Rows{{"1", "a", "10"}, {"2", "b", "2"}, {"4", "d", "4"}}));
  ASSERT_EQ(holder->releaseLock(), code::ok);
  EXPECT_EQ(exec("UPDATE p.db SET Qty = 20"), code::ok) << errors();
}

// The locks of a process that is gone: it is killed (reaped or not yet), or it exits without
// giving its locks back. Until then its record is refused and the others are free.
TEST_F(RecordLocksTest, ALockIsFreedTheMomentItsProcessIsGone) {
  const struct {
    const char* how;
    bool exitsItself;
    bool reaped;
  } cases[] = {
      {"killed and not yet reaped", false, false},
      {"killed and reaped", false, true},
      {"exits without releasing", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that failed hard
      close(ready[0]);
      Engine e;
      std::unique_ptr<Database> d;
      std::unique_ptr<Statement> s;
      std::unique_ptr<Cursor> cur;
      Record r;
      if (e.init() != code::ok || e.openDatabase("STANDARD1", "", d) != code::ok ||
          d->allocStatement(s) != code::ok)
        _exit(1);
      s->setLiveRequest(true);
      if (s->prepare("SELECT * FROM p.db") != code::ok || s->execute(cur) != code::ok ||
          cur->setToSeqNo(2) != code::ok || cur->lockRecord(r) != code::ok)
        _exit(1);
      char byte = 'L';
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      if (c.exitsItself) _exit(0);  // no destructor runs: the lock row stays behind
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the second process could not lock";
    close(ready[0]);
    auto mine = open("SELECT * FROM p.db");
    if (!c.exitsItself) {
      EXPECT_EQ(lockAt(*mine, 2), code::recordLocked);
      EXPECT_EQ(exec("UPDATE p.db SET Qty = 5 WHERE Id = 2"), code::recordLocked);
      EXPECT_EQ(lockAt(*mine, 3), code::ok);
      ASSERT_EQ(mine->releaseLock(), code::ok);
      kill(child, SIGKILL);
    }
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    if (c.reaped) waitpid(child, nullptr, 0);
    EXPECT_EQ(lockAt(*mine, 2), code::ok) << errors();
    ASSERT_EQ(mine->releaseLock(), code::ok);
    EXPECT_EQ(exec("UPDATE p.db SET Qty = 5 WHERE Id = 2"), code::ok) << errors();
    if (!c.reaped) waitpid(child, nullptr, 0);
  }
}

// A lock row left by an earlier process whose id now belongs to a live process that never
// locked anything (here: the test's parent) is no lock.
TEST_F(RecordLocksTest, AReusedProcessIdDoesNotHoldTheLock) {
  auto mine = open("SELECT * FROM p.db");
  ASSERT_EQ(lockAt(*mine, 1), code::ok);  // makes the lock file
  ASSERT_EQ(mine->releaseLock(), code::ok);
  sqlite3* locks = nullptr;
  ASSERT_EQ(sqlite3_open(file(".tarvelin-record-locks").c_str(), &locks), SQLITE_OK);
  const std::string row = "INSERT INTO record_lock VALUES ('p.db', 2, " +
                          std::to_string(getppid()) + ", 'another boot/1', 1)";
  EXPECT_EQ(sqlite3_exec(locks, row.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(locks);
  EXPECT_EQ(exec("UPDATE p.db SET Qty = 7 WHERE Id = 2"), code::ok) << errors();
  EXPECT_EQ(lockAt(*mine, 2), code::ok) << errors();
}

}  // namespace
}  // namespace enginetest
