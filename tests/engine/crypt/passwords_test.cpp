// Password-protected table files: protecting, opening with and without the session's password,
// changing and dropping it, everything else on a protected table as on a plain one; the file's
// bytes hold no cell value, a changed byte is damage, a killed writer leaves all or none of its
// change, and the plain sqlite3 tool refuses the file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/ChildProcess.h"
#include "engine/local/processes.h"
#include "support/engine_fixture.h"
#include "support/other_run.h"

namespace enginetest {
namespace {
using namespace engine;
namespace fs = std::filesystem;

constexpr char kSecretCell[] = "Confidential-Mark-Zebra-4711";

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

class PasswordTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(exec("CREATE TABLE marks.db (id AUTOINC, who VARCHAR(40), mark INTEGER)"), code::ok);
    ASSERT_EQ(exec(std::string("INSERT INTO marks.db (who, mark) VALUES ('") + kSecretCell +
                   "', 5), ('Ann', 4)"),
              code::ok)
        << errors();
    ASSERT_EQ(exec("CREATE INDEX byWho ON marks.db (who)"), code::ok) << errors();
  }
  // The names of the files in the alias's directory, sorted.
  std::vector<std::string> filesHere() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dataDir))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// First in this program: nothing of the encryption library is set up yet when a password
// reaches the session before any database is open (the prompt can come first).
TEST(PasswordBeforeAnyDatabase, IsKeptAndUnlocksTheTable) {
  TempDir tmp;
  writeFile(tmp.path + "/engine.ini", "[T]\nTYPE=STANDARD\nPATH=" + tmp.path + "\n");
  setenv("TARVELIN_ENGINE_CONFIG", (tmp.path + "/engine.ini").c_str(), 1);
  Engine e;
  ASSERT_EQ(e.init(), code::ok);
  e.addPassword("pw");
  std::unique_ptr<Database> d;
  ASSERT_EQ(e.openDatabase("T", "", d), code::ok);
  std::unique_ptr<Statement> st;
  std::unique_ptr<Cursor> none;
  for (const char* sql : {"CREATE TABLE t.db (a INTEGER)", "ALTER TABLE t.db SET PASSWORD 'pw'",
                          "INSERT INTO t.db VALUES (1)"}) {
    ASSERT_EQ(d->allocStatement(st), code::ok);
    ASSERT_EQ(st->prepare(sql), code::ok) << sql;
    ASSERT_EQ(st->execute(none), code::ok) << sql;
  }
}

TEST_F(PasswordTest, ProtectedTableOpensOnlyWithItsPassword) {
  ASSERT_EQ(exec("ALTER TABLE marks.db SET PASSWORD 's3cret'"), code::ok) << errors();
  // The run that set it holds it.
  EXPECT_EQ(query("SELECT who, mark FROM marks.db ORDER BY id"),
            (Rows{{kSecretCell, "5"}, {"Ann", "4"}}));
  OtherRun other(dataDir);
  const std::string select = "SELECT * FROM marks.db";
  EXPECT_EQ(other.exec(select), code::needPassword);
  ErrorEntry e;
  ASSERT_TRUE(other.eng.errorEntry(1, e));
  // The message names the table (and where the statement names it), never a password.
  EXPECT_EQ(e.context.rfind("marks.db", 0), 0u) << e.context;
  other.eng.addPassword("wrong");
  EXPECT_EQ(other.exec(select), code::needPassword);
  other.eng.addPassword("s3cret");
  EXPECT_EQ(other.exec(select), code::ok);
  // Removing every password locks tables not yet open again.
  other.eng.removeAllPasswords();
  other.db.reset();
  ASSERT_EQ(other.eng.openDatabase("", "", other.db), code::ok);
  ASSERT_EQ(other.db->setDirectory(dataDir), code::ok);
  EXPECT_EQ(other.exec(select), code::needPassword);
}

// Deriving a password's key takes a second or more: it is reported like a server call, so the
// window shows its wait cursor; once derived, the key is kept and nothing more is reported.
TEST_F(PasswordTest, DerivingAKeyIsReportedOnce) {
  ASSERT_EQ(exec("ALTER TABLE marks.db SET PASSWORD 's3cret'"), code::ok) << errors();
  OtherRun other(dataDir);
  int calls = 0;
  other.eng.setCallStarted([&] { ++calls; });
  other.eng.addPassword("s3cret");
  ASSERT_EQ(other.exec("SELECT * FROM marks.db"), code::ok);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(other.exec("SELECT who FROM marks.db"), code::ok);
  EXPECT_EQ(calls, 1);
  other.eng.setCallStarted(nullptr);
}

// A password that opens nothing is dropped when the table asks again: it costs no derivation
// at the next protected table, while the one that opened a table stays for the rest of the run.
TEST_F(PasswordTest, AWrongPasswordIsNotKept) {
  ASSERT_EQ(exec("CREATE TABLE pupils.db (who VARCHAR(40))"), code::ok);
  ASSERT_EQ(exec("ALTER TABLE marks.db SET PASSWORD 's3cret'"), code::ok) << errors();
  ASSERT_EQ(exec("ALTER TABLE pupils.db SET PASSWORD 's3cret'"), code::ok) << errors();
  OtherRun other(dataDir);
  int derived = 0;
  other.eng.setCallStarted([&] { ++derived; });
  other.eng.addPassword("wrong1");
  other.eng.addPassword("wrong2");
  EXPECT_EQ(other.exec("SELECT * FROM marks.db"), code::needPassword);
  EXPECT_EQ(derived, 2);
  other.eng.addPassword("s3cret");
  EXPECT_EQ(other.exec("SELECT * FROM marks.db"), code::ok);
  EXPECT_EQ(derived, 3);
  EXPECT_EQ(other.exec("SELECT * FROM pupils.db"), code::ok);
  EXPECT_EQ(derived, 4) << "only the password that opened a table was tried";
  other.eng.setCallStarted(nullptr);
}

TEST_F(PasswordTest, PasswordChangesNeedTheCurrentOne) {
  ASSERT_EQ(exec("ALTER TABLE marks.db SET PASSWORD 'old'"), code::ok) << errors();
  {
    OtherRun learner(dataDir);
    EXPECT_EQ(learner.exec("ALTER TABLE marks.db SET PASSWORD 'mine'"), code::needPassword);
    EXPECT_EQ(learner.exec("ALTER TABLE marks.db DROP PASSWORD"), code::needPassword);
    EXPECT_EQ(learner.exec("DROP TABLE marks.db"), code::needPassword);
  }
  ASSERT_EQ(exec("ALTER TABLE marks.db SET PASSWORD 'new'"), code::ok) << errors();
  {
    OtherRun run(dataDir);
    run.eng.addPassword("old");
    EXPECT_EQ(run.exec("SELECT * FROM marks.db"), code::needPassword);
    run.eng.addPassword("new");
    EXPECT_EQ(run.exec("SELECT * FROM marks.db"), code::ok);
  }
  ASSERT_EQ(exec("ALTER TABLE marks.db DROP PASSWORD"), code::ok) << errors();
  OtherRun anyone(dataDir);
  EXPECT_EQ(anyone.exec("SELECT * FROM marks.db"), code::ok);
  EXPECT_EQ(query("SELECT count(*) FROM marks.db"), (Rows{{"2"}}));
}

TEST_F(PasswordTest, StatementsTheDialectRefuses) {
  struct Case {
    const char* sql;
    Code code;
  } cases[] = {
      {"ALTER TABLE marks.db SET PASSWORD ''", code::syntaxError},
      {"ALTER TABLE marks.db SET PASSWORD s3cret", code::syntaxError},
      {"ALTER TABLE marks.db SET PASSWORD 'a' 'b'", code::syntaxError},
      {"ALTER TABLE marks.db DROP PASSWORD now", code::syntaxError},
      {"ALTER TABLE missing.db SET PASSWORD 'x'", code::tableNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exec(c.sql), c.code) << c.sql;
    EXPECT_FALSE(contains(errors(), "s3cret")) << errors();
  }
}

TEST_F(PasswordTest, EverythingElseWorksOnAProtectedTable) {
  ASSERT_EQ(exec("CREATE TABLE pupils.db (who VARCHAR(40), form VARCHAR(5))"), code::ok);
  ASSERT_EQ(exec(std::string("INSERT INTO pupils.db VALUES ('") + kSecretCell + "', '7A')"),
            code::ok);
  ASSERT_EQ(exec("ALTER TABLE marks.db SET PASSWORD 'pw'"), code::ok) << errors();
  // A join of a protected and a plain table in one statement.
  EXPECT_EQ(query("SELECT p.form, m.mark FROM marks.db m JOIN pupils.db p ON p.who = m.who"),
            (Rows{{"7A", "5"}}));
  // Structure and indexes.
  ASSERT_EQ(exec("ALTER TABLE marks.db ADD note VARCHAR(20)"), code::ok) << errors();
  ASSERT_EQ(exec("CREATE INDEX byMark ON marks.db (mark)"), code::ok) << errors();
  // A live result: edit under a record lock, insert, delete.
  auto live = open("SELECT * FROM marks.db", true);
  ASSERT_TRUE(live && live->isLive());
  Record r;
  ASSERT_EQ(live->next(&r), code::ok);
  ASSERT_EQ(live->lockRecord(r), code::ok) << errors();
  r[2] = std::int64_t{3};
  ASSERT_EQ(live->modifyRecord(r, {false, false, true, false}), code::ok) << errors();
  ASSERT_EQ(live->insertRecord({std::monostate{}, std::string("Bob"), std::int64_t{2},
                                std::string("late")}),
            code::ok)
      << errors();
  live.reset();
  EXPECT_EQ(query("SELECT who, mark, note FROM marks.db INDEXED BY byMark WHERE mark < 4 ORDER "
                  "BY mark"),
            (Rows{{"Bob", "2", "late"}, {kSecretCell, "3", "NULL"}}));
  EXPECT_EQ(exec("DELETE FROM marks.db WHERE who = 'Ann'"), code::ok);
  EXPECT_EQ(query("SELECT count(*) FROM marks.db"), (Rows{{"2"}}));
  // Every record survives the round trip back to a plain file.
  statements.clear();  // the live result's statement uses the file
  ASSERT_EQ(exec("ALTER TABLE marks.db DROP PASSWORD"), code::ok) << errors();
  EXPECT_EQ(query("SELECT who, mark, note FROM marks.db ORDER BY id"),
            (Rows{{kSecretCell, "3", "NULL"}, {"Bob", "2", "late"}}));
}

// Two runs edit a protected table: a record one of them locks is refused to the other, the rest
// stays editable, and the lock file beside the tables names the table and the rowid only.
// Withdrawing the passwords keeps a table already open usable, its edits included.
TEST_F(PasswordTest, RecordLocksOnAProtectedTableBetweenTwoRuns) {
  ASSERT_EQ(exec("ALTER TABLE marks.db SET PASSWORD 'pw'"), code::ok) << errors();
  OtherRun other(dataDir);
  other.eng.addPassword("pw");
  auto held = other.live("SELECT * FROM marks.db ORDER BY id");
  ASSERT_TRUE(held && held->isLive());
  Record r;
  ASSERT_EQ(held->setToSeqNo(1), code::ok);
  ASSERT_EQ(held->lockRecord(r), code::ok);
  EXPECT_EQ(text(r), std::string("1|") + kSecretCell + "|5");

  auto mine = open("SELECT * FROM marks.db");
  ASSERT_EQ(mine->setToSeqNo(1), code::ok);
  EXPECT_EQ(mine->lockRecord(r), code::recordLocked);
  EXPECT_EQ(exec("UPDATE marks.db SET mark = 1"), code::recordLocked);
  ASSERT_EQ(mine->setToSeqNo(2), code::ok);
  ASSERT_EQ(mine->lockRecord(r), code::ok) << errors();
  r[2] = std::int64_t{2};
  ASSERT_EQ(mine->modifyRecord(r, {false, false, true}), code::ok) << errors();

  const std::string locks = readFile(file(".tarvelin-record-locks"));
  ASSERT_TRUE(contains(locks, "marks.db"));  // the check below reads the right file
  EXPECT_FALSE(contains(locks, kSecretCell));
  EXPECT_FALSE(contains(locks, "pw"));

  // The lock is taken again after the passwords are gone: it reads the record through a
  // connection of its own.
  other.eng.removeAllPasswords();
  ASSERT_EQ(held->releaseLock(), code::ok);
  ASSERT_EQ(held->lockRecord(r), code::ok) << text(r);
  r = {std::int64_t{1}, std::string("Zed"), std::int64_t{3}};
  ASSERT_EQ(held->modifyRecord(r, {false, true, true}), code::ok);
  EXPECT_EQ(query("SELECT who, mark FROM marks.db ORDER BY id"),
            (Rows{{"Zed", "3"}, {"Ann", "2"}}));
  // A run that withdrew its passwords opens the table no more.
  EXPECT_EQ(other.exec("SELECT * FROM marks.db WHERE mark > 0"), code::ok) << "still attached";
  other.statements.clear();
  held.reset();
  other.db.reset();
  ASSERT_EQ(other.eng.openDatabase("", "", other.db), code::ok);
  ASSERT_EQ(other.db->setDirectory(dataDir), code::ok);
  EXPECT_EQ(other.exec("SELECT * FROM marks.db"), code::needPassword);
}

TEST_F(PasswordTest, ProtectedFileHoldsNoCellValueAndAPlainOneStaysReadable) {
  const std::string plain = readFile(file("marks.db"));
  ASSERT_TRUE(contains(plain, kSecretCell));  // the check below can see it
  ASSERT_EQ(exec("ALTER TABLE marks.db SET PASSWORD 'pw'"), code::ok) << errors();
  ASSERT_EQ(exec("UPDATE marks.db SET who = who || '-2' WHERE mark = 5"), code::ok);
  const std::string sealed = readFile(file("marks.db"));
  EXPECT_FALSE(contains(sealed, kSecretCell));
  EXPECT_FALSE(contains(sealed, "SQLite format 3"));
  EXPECT_FALSE(contains(sealed, "byWho"));  // nor the schema
  EXPECT_EQ(filesHere(), std::vector<std::string>{"marks.db"}) << "no new file left beside it";
}

TEST_F(PasswordTest, TheSqliteToolRefusesAProtectedFile) {
  const auto tool = [&] { return testing_support::sqliteTool(file("marks.db"), "SELECT who FROM marks"); };
  if (tool() == "no tool") {
    if (std::getenv("CI")) FAIL() << "the sqlite3 tool is missing (scripts/deps test)";
    GTEST_SKIP() << "the sqlite3 tool is not installed";
  }
  ASSERT_TRUE(contains(tool(), kSecretCell));
  ASSERT_EQ(exec("ALTER TABLE marks.db SET PASSWORD 'pw'"), code::ok) << errors();
  const std::string out = tool();
  EXPECT_TRUE(contains(out, "not a database")) << out;
  EXPECT_FALSE(contains(out, kSecretCell));
  ASSERT_EQ(exec("ALTER TABLE marks.db DROP PASSWORD"), code::ok) << errors();
  EXPECT_TRUE(contains(tool(), kSecretCell));
}

TEST_F(PasswordTest, AChangedByteIsADamagedTable) {
  ASSERT_EQ(exec("CREATE TABLE big.db (k AUTOINC, t VARCHAR(200))"), code::ok);
  ASSERT_EQ(exec("INSERT INTO big.db (t) WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                 "FROM s WHERE x < 300) SELECT printf('%0150d', x) FROM s"),
            code::ok);
  ASSERT_EQ(exec("ALTER TABLE big.db SET PASSWORD 'pw'"), code::ok) << errors();
  ASSERT_EQ(readAll("SELECT * FROM big.db"), code::ok) << errors();
  const std::string original = readFile(file("big.db"));
  const std::size_t page = 4096, size = original.size();
  ASSERT_GE(size, 6 * page);
  struct Case {
    const char* where;
    std::size_t offset;
  } cases[] = {
      {"the clear header of page 1", 18},
      {"the records of page 1", 200},
      {"the middle of a page of records", size / page / 2 * page + 1000},
      {"the nonce of page 4", 4 * page - 30},
      {"the tag of page 5", 5 * page - 1},
      {"the last byte of the file", size - 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "flip" + std::to_string(++n) + ".db";
    std::string bytes = original;
    bytes[c.offset] = static_cast<char>(bytes[c.offset] ^ 0x10);
    writeFile(file(name), bytes);
    const std::string base = name.substr(0, name.size() - 3);
    EXPECT_EQ(readAll("SELECT * FROM " + name), code::tableDamaged) << c.where << "\n" << errors();
    EXPECT_EQ(readAll("SELECT * FROM " + name, true), code::tableDamaged) << c.where;
  }
  EXPECT_EQ(readAll("SELECT * FROM big.db"), code::ok) << errors();
}

// Page 1 changed in place while the table is in use (its file attached, its pages in SQLite's
// cache): the next statement reads it again and reports the table damaged; the bytes put back
// open again.
TEST_F(PasswordTest, PageOneChangedInPlaceWhileInUseIsDamage) {
  ASSERT_EQ(exec("ALTER TABLE marks.db SET PASSWORD 'pw'"), code::ok) << errors();
  ASSERT_EQ(readAll("SELECT * FROM marks.db"), code::ok) << errors();
  const std::string original = readFile(file("marks.db"));
  const std::size_t page = 4096;
  ASSERT_GE(original.size(), 2 * page);
  const struct {
    const char* where;
    std::size_t offset;
  } cases[] = {{"its records", 200}, {"its nonce", page - 30}, {"its tag", page - 1}};
  for (const auto& c : cases) {
    std::string bytes = original;
    bytes[c.offset] = static_cast<char>(bytes[c.offset] ^ 0x10);
    writeFile(file("marks.db"), bytes);
    EXPECT_EQ(readAll("SELECT * FROM marks.db", true), code::tableDamaged) << c.where;
    writeFile(file("marks.db"), original);
    EXPECT_EQ(readAll("SELECT * FROM marks.db", true), code::ok) << c.where << "\n" << errors();
  }
}

// The engine of a forked child runs a large UPDATE on a protected table and is killed while its
// journal is being written; the next open rolls the journal back.
TEST_F(PasswordTest, AWriterKilledMidUpdateLeavesAllOrNone) {
  ASSERT_EQ(exec("CREATE TABLE big.db (k AUTOINC, t VARCHAR(200))"), code::ok);
  ASSERT_EQ(exec(std::string("INSERT INTO big.db (t) WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL "
                             "SELECT x + 1 FROM s WHERE x < 40000) SELECT '") +
                 kSecretCell + "' || printf('%0120d', x) FROM s"),
            code::ok);
  ASSERT_EQ(exec("ALTER TABLE big.db SET PASSWORD 'pw'"), code::ok) << errors();
  // No connection crosses the fork: the child opens its own on the same engine (its keys).
  statements.clear();
  db.reset();
  const std::string journal = file("big.db-journal");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<Database> own;
    std::unique_ptr<Statement> st;
    std::unique_ptr<Cursor> none;
    if (eng.openDatabase("STANDARD1", "", own) != code::ok || own->allocStatement(st) != code::ok)
      _exit(3);
    {
      // A record edited first: its lock reads the record through a connection of its own,
      // opened and closed again, and the update's journal must be sealed all the same.
      std::unique_ptr<Statement> edit;
      std::unique_ptr<Cursor> live;
      Record r;
      if (own->allocStatement(edit) != code::ok) _exit(5);
      edit->setLiveRequest(true);
      if (edit->prepare("SELECT * FROM big.db") != code::ok || edit->execute(live) != code::ok ||
          live->setToSeqNo(1) != code::ok || live->lockRecord(r) != code::ok)
        _exit(5);
      r[1] = std::string("edited");
      if (live->modifyRecord(r, {false, true}) != code::ok) _exit(5);
    }
    for (;;) {  // until killed
      if (st->prepare("UPDATE big.db SET t = 'changed' || k") != code::ok) _exit(4);
      st->execute(none);
    }
  }
  bool killedMidWay = false;
  for (int i = 0; i < 60000 && !killedMidWay; ++i) {
    std::error_code ec;
    if (fs::file_size(journal, ec) > (1u << 20) && !ec) {
      kill(child, SIGKILL);
      killedMidWay = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!killedMidWay) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(killedMidWay) << "the child's update never got under way";
  ASSERT_TRUE(WIFSIGNALED(status));
  // The hot journal holds the old records: sealed, like the file.
  ASSERT_TRUE(fs::exists(journal));
  EXPECT_FALSE(contains(readFile(journal), kSecretCell));
  // Another run that knows the password opens the file and rolls the journal back.
  OtherRun other(dataDir);
  EXPECT_EQ(other.exec("SELECT * FROM big.db"), code::needPassword);
  other.eng.addPassword("pw");
  auto all = other.live("SELECT count(*), sum(t LIKE 'changed%') FROM big.db");
  ASSERT_TRUE(all);
  Record r;
  ASSERT_EQ(all->next(&r), code::ok);
  EXPECT_EQ(text(r[0]), "40000");
  EXPECT_TRUE(text(r[1]) == "0" || text(r[1]) == "40000") << text(r[1]);
  ASSERT_EQ(eng.openDatabase("STANDARD1", "", db), code::ok);
  EXPECT_EQ(readAll("SELECT * FROM big.db"), code::ok) << errors();
}

// A run killed while it changed a password leaves the new file (after DROP PASSWORD the table
// in the clear) and its journal, named for that run; the next run that opens the directory
// removes them before anything else, and every older leftover too, but never the file of a
// run that is still writing.
TEST_F(PasswordTest, WhatAKilledPasswordChangeLeftIsRemovedWhenTheDirectoryIsOpened) {
  ASSERT_EQ(exec("ALTER TABLE marks.db SET PASSWORD 'pw'"), code::ok) << errors();
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string clear = std::string("SQLite format 3") + '\0' + kSecretCell;
  const std::string dead = ".tarvelin-new." + std::to_string(gone) + ".12345";
  const std::string& started = processes::self().started;
  const std::string running =
      ".tarvelin-new." + std::to_string(getpid()) + "." + started.substr(started.find('/') + 1);
  const std::vector<std::string> leftovers = {"marks.db" + dead, "marks.db" + dead + "-journal",
                                              "marks.db.tarvelin-new",
                                              "marks.db.tarvelin-new-journal", "cheap.view" + dead};
  for (const std::string& name : leftovers) writeFile(file(name), clear);
  writeFile(file("marks.db" + running), clear);

  OtherRun other(dataDir);
  for (const std::string& name : leftovers) EXPECT_FALSE(fs::exists(file(name))) << name;
  EXPECT_TRUE(fs::exists(file("marks.db" + running))) << "its writer still runs";
  other.eng.addPassword("pw");
  EXPECT_EQ(other.exec("SELECT * FROM marks.db"), code::ok);
  // A change of this run finds its own name free and leaves nothing beside the table.
  fs::remove(file("marks.db" + running));
  ASSERT_EQ(exec("ALTER TABLE marks.db DROP PASSWORD"), code::ok) << errors();
  EXPECT_EQ(filesHere(), std::vector<std::string>{"marks.db"});
}

// Another run changes or drops a table's password while this one has the file attached: not
// while this one holds a record lock of it; afterwards an edit started from a result still
// open on the old file is refused as changed, and the next statement reads and writes the file
// as it now is (asking for the new password), never the old, deleted one.
TEST_F(PasswordTest, APasswordChangedByAnotherRunIsAskedForAgain) {
  ASSERT_EQ(exec("ALTER TABLE marks.db SET PASSWORD 'pw'"), code::ok) << errors();
  OtherRun other(dataDir);
  other.eng.addPassword("pw");
  auto held = other.live("SELECT * FROM marks.db ORDER BY id");
  ASSERT_TRUE(held && held->isLive());

  Record r;
  ASSERT_EQ(held->setToSeqNo(1), code::ok);
  ASSERT_EQ(held->lockRecord(r), code::ok) << text(r);
  EXPECT_EQ(exec("ALTER TABLE marks.db SET PASSWORD 'pw2'"), code::recordLocked);
  EXPECT_EQ(exec("ALTER TABLE marks.db DROP PASSWORD"), code::recordLocked);
  r[2] = std::int64_t{7};
  ASSERT_EQ(held->modifyRecord(r, {false, false, true}), code::ok) << "the edit is kept";

  ASSERT_EQ(exec("ALTER TABLE marks.db SET PASSWORD 'pw2'"), code::ok) << errors();
  ASSERT_EQ(held->setToSeqNo(2), code::ok);
  EXPECT_EQ(held->lockRecord(r), code::recordChanged);
  held.reset();
  other.statements.clear();
  EXPECT_EQ(other.exec("UPDATE marks.db SET mark = 9"), code::needPassword);
  other.eng.addPassword("pw2");
  ASSERT_EQ(other.exec("UPDATE marks.db SET mark = 9"), code::ok) << "the new file is written";

  ASSERT_EQ(exec("ALTER TABLE marks.db DROP PASSWORD"), code::ok) << errors();
  ASSERT_EQ(other.exec("UPDATE marks.db SET mark = mark + 1"), code::ok);
  EXPECT_EQ(query("SELECT mark FROM marks.db ORDER BY id"), (Rows{{"10"}, {"10"}}));
}

}  // namespace
}  // namespace enginetest
