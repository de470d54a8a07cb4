// Changes on a live result: lock and re-read, write back, release, insert, delete, and the
// refusals a user meets (a lock held elsewhere, a vanished record, a value that does not fit,
// a change on a read-only result).
#include <sqlite3.h>

#include "support/engine_fixture.h"

namespace enginetest {
namespace {
using namespace engine;

// Id is AUTOINC, Name is required, Qty is SMALLINT defaulting to 7 and Ok defaults to true; the
// three records get Ids 1 to 3 in insert order, with Ok left at its default.
class ChangesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(
        exec("CREATE TABLE p.db (Id AUTOINC, Name VARCHAR(10) NOT NULL, Qty SMALLINT DEFAULT 7, "
             "Ok BOOLEAN DEFAULT true)"),
        code::ok)
        << errors();
    ASSERT_EQ(exec("INSERT INTO p.db (Name, Qty) VALUES ('a', 1), ('b', 2), ('c', 3)"), code::ok);
  }
  // Read through a separate query ordered by Id, so it shows what reached the file, not what a
  // cursor holds.
  Rows table() { return query("SELECT Name, Qty FROM p.db ORDER BY Id"); }
  // Gives "none" instead of failing when the cursor has no current record.
  std::string current(Cursor& c) {
    Record r;
    return c.current(r) == code::ok ? text(r) : "none";
  }
  // Stays -1 if seqNo does not set it; after the last record is deleted the cursor reports 0.
  std::int64_t seq(Cursor& c) {
    std::int64_t n = -1;
    c.seqNo(n);
    return n;
  }
};

TEST_F(ChangesTest, LockRereadAndWriteBack) {
  auto c = open("SELECT * FROM p.db");
  ASSERT_TRUE(c->isLive());
  ASSERT_EQ(c->setToSeqNo(2), code::ok);
  // Changed behind the cursor's back: only a lock that re-reads the record can show Qty 20.
  ASSERT_EQ(exec("UPDATE p.db SET Qty = 20 WHERE Name = 'b'"), code::ok);
  Record r;
  ASSERT_EQ(c->lockRecord(r), code::ok) << errors();
  EXPECT_EQ(text(r), "2|b|20|1");  // the lock re-reads the record
  r[1] = std::string("bee");
  r[2] = std::int64_t{21};
  r[0] = std::int64_t{99};  // the auto-increment key is not written
  // Every flag is set, the key's included, yet Id stays 2.
  ASSERT_EQ(c->modifyRecord(r, std::vector<bool>(r.size(), true)), code::ok) << errors();
  EXPECT_EQ(current(*c), "2|bee|21|1");
  EXPECT_EQ(table(), (Rows{{"a", "1"}, {"bee", "21"}, {"c", "3"}}));
  // A successful write-back releases the lock, so both calls now return notLocked.
  EXPECT_EQ(c->modifyRecord(r, std::vector<bool>(r.size(), true)), code::notLocked);
  EXPECT_EQ(c->releaseLock(), code::notLocked);
}

TEST_F(ChangesTest, ARefusedValueKeepsTheLockAndChangesNothing) {
  auto c = open("SELECT Name, Qty FROM p.db");
  ASSERT_EQ(c->setToSeqNo(1), code::ok);
  Record r;
  ASSERT_EQ(c->lockRecord(r), code::ok);
  // 40000 is out of SMALLINT's range: refused, with the lock kept, so the next modifyRecord is
  // still allowed.
  r[1] = std::int64_t{40000};
  EXPECT_EQ(c->modifyRecord(r, std::vector<bool>(r.size(), true)), code::valueRefused);
  r[1] = std::monostate{};
  r[0] = std::monostate{};
  EXPECT_EQ(c->modifyRecord(r, std::vector<bool>(r.size(), true)), code::constraintFailed);  // Name is required
  r[0] = std::string("z");
  // With every flag set, Qty is written as NULL, not its default of 7.
  ASSERT_EQ(c->modifyRecord(r, std::vector<bool>(r.size(), true)), code::ok) << errors();
  EXPECT_EQ(table(), (Rows{{"z", "NULL"}, {"b", "2"}, {"c", "3"}}));
}

TEST_F(ChangesTest, ALockHeldElsewhereIsRefusedAtOnce) {
  // The lock is tried from two other holders: a second Engine and a second database of this
  // engine; both are refused at once.
  Engine other;
  ASSERT_EQ(other.init(), code::ok);
  std::unique_ptr<Database> otherDb, sameEngineDb;
  ASSERT_EQ(other.openDatabase("STANDARD1", "", otherDb), code::ok);
  ASSERT_EQ(eng.openDatabase("STANDARD1", "", sameEngineDb), code::ok);
  // errors() reads this fixture's engine, so messages from the other engine are gathered from its
  // own error list.
  auto errs = [&](Database& d) {
    if (&d != otherDb.get()) return errors();
    ErrorEntry e;
    std::string out;
    for (int i = 1; other.errorEntry(i, e); ++i) out += e.context + "\n";
    return out;
  };
  auto cursorOn = [&](Database& d, std::unique_ptr<Statement>& s, std::unique_ptr<Cursor>& c) {
    ASSERT_EQ(d.allocStatement(s), code::ok);
    s->setLiveRequest(true);
    ASSERT_EQ(s->prepare("SELECT * FROM p.db"), code::ok) << errs(d);
    ASSERT_EQ(s->execute(c), code::ok);
    ASSERT_EQ(c->next(nullptr), code::ok);
  };
  auto mine = open("SELECT * FROM p.db");
  ASSERT_EQ(mine->next(nullptr), code::ok);
  Record r;
  ASSERT_EQ(mine->lockRecord(r), code::ok);
  for (Database* d : {otherDb.get(), sameEngineDb.get()}) {
    std::unique_ptr<Statement> s;
    std::unique_ptr<Cursor> theirs;
    cursorOn(*d, s, theirs);
    Record t;
    EXPECT_EQ(theirs->lockRecord(t), code::recordLocked);
    EXPECT_EQ(theirs->deleteRecord(), code::recordLocked);
  }
  // Reading goes on while the lock is held.
  EXPECT_EQ(table().size(), 3u);
  // Once released, the other engine can lock the same first record.
  ASSERT_EQ(mine->releaseLock(), code::ok);
  std::unique_ptr<Statement> s;
  std::unique_ptr<Cursor> theirs;
  cursorOn(*otherDb, s, theirs);
  EXPECT_EQ(theirs->lockRecord(r), code::ok) << errors();
  EXPECT_EQ(theirs->releaseLock(), code::ok);
}

TEST_F(ChangesTest, AWriteBackKeptOutByAReaderCanBeRetried) {
  auto c = open("SELECT Name FROM p.db");
  ASSERT_EQ(c->next(nullptr), code::ok);
  Record r;
  ASSERT_EQ(c->lockRecord(r), code::ok);
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(file("p.db").c_str(), &reader), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT * FROM p", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);  // a read in progress holds the file
  r[0] = std::string("again");
  // Waited for as long as the engine waits, then refused as busy: no record is locked.
  EXPECT_EQ(c->modifyRecord(r, std::vector<bool>(r.size(), true)), code::fileBusy);
  sqlite3_finalize(s);
  sqlite3_close(reader);
  // The same record and lock are still held after the busy refusal, so the retry needs no new
  // lockRecord.
  ASSERT_EQ(c->modifyRecord(r, std::vector<bool>(r.size(), true)), code::ok) << errors();
  EXPECT_EQ(table().at(0).at(0), "again");
}

TEST_F(ChangesTest, InsertJoinsBeforeTheCurrentRecordOrAtTheEnd) {
  auto c = open("SELECT Name, Qty, Ok FROM p.db");
  Record blank;
  // Name has no default, so it starts NULL.
  ASSERT_EQ(c->initRecord(blank), code::ok);
  EXPECT_EQ(text(blank), "NULL|7|1");  // column defaults
  ASSERT_EQ(c->setToSeqNo(2), code::ok);
  blank[0] = std::string("new");
  // Inserted at sequence 2, the new record becomes current and the old second record moves to 3.
  ASSERT_EQ(c->insertRecord(blank), code::ok) << errors();
  EXPECT_EQ(seq(*c), 2);
  EXPECT_EQ(current(*c), "new|7|1");
  ASSERT_EQ(c->setToEnd(), code::ok);
  blank[0] = std::string("last");
  // From the end the record goes after the four existing ones, at 5.
  ASSERT_EQ(c->insertRecord(blank), code::ok);
  EXPECT_EQ(seq(*c), 5);
  EXPECT_EQ(rows(*c), (Rows{{"a", "1", "1"},
                            {"new", "7", "1"},
                            {"b", "2", "1"},
                            {"c", "3", "1"},
                            {"last", "7", "1"}}));
  std::int64_t count = 0;
  c->recordCount(count);
  EXPECT_EQ(count, 5);
  blank[0] = std::monostate{};
  // A NULL Name is refused, and the table still holds 5 records.
  EXPECT_EQ(c->insertRecord(blank), code::constraintFailed);
  EXPECT_EQ(query("SELECT count(*) FROM p.db").at(0).at(0), "5");
}

TEST_F(ChangesTest, DeleteMovesToTheNextThenThePriorRecord) {
  auto c = open("SELECT Name FROM p.db");
  ASSERT_EQ(c->setToSeqNo(2), code::ok);
  // Deleting b makes the next record, c, current at sequence 2; deleting c, with no next record,
  // makes the prior one, a, current.
  ASSERT_EQ(c->deleteRecord(), code::ok);
  EXPECT_EQ(current(*c), "c");
  ASSERT_EQ(c->deleteRecord(), code::ok);
  EXPECT_EQ(current(*c), "a");
  ASSERT_EQ(c->deleteRecord(), code::ok);
  EXPECT_EQ(seq(*c), 0);
  EXPECT_EQ(c->deleteRecord(), code::noCurrentRecord);
  EXPECT_TRUE(table().empty());
}

TEST_F(ChangesTest, ARecordThatVanishedIsReportedAsSuch) {
  auto c = open("SELECT Name FROM p.db");
  ASSERT_EQ(c->setToSeqNo(2), code::ok);
  // Deleted by a statement, so the cursor still points at a record no longer in the file.
  ASSERT_EQ(exec("DELETE FROM p.db WHERE Name = 'b'"), code::ok);
  Record r;
  // Both the lock and the delete report recordVanished, and the cursor drops the record: c becomes
  // current and the count falls to 2.
  EXPECT_EQ(c->lockRecord(r), code::recordVanished);
  EXPECT_EQ(c->deleteRecord(), code::recordVanished);
  EXPECT_EQ(current(*c), "c");  // gone from the result too
  std::int64_t count = 0;
  c->recordCount(count);
  EXPECT_EQ(count, 2);
}

TEST_F(ChangesTest, AReadOnlyResultRefusesEveryChange) {
  // DISTINCT gives a read-only result.
  auto c = open("SELECT DISTINCT Name FROM p.db");
  ASSERT_EQ(c->next(nullptr), code::ok);
  Record r{std::string("x")};
  EXPECT_EQ(c->lockRecord(r), code::readOnlyResult);
  EXPECT_EQ(c->modifyRecord(r, std::vector<bool>(r.size(), true)), code::readOnlyResult);
  EXPECT_EQ(c->initRecord(r), code::readOnlyResult);
  EXPECT_EQ(c->insertRecord(r), code::readOnlyResult);
  EXPECT_EQ(c->deleteRecord(), code::readOnlyResult);
  ErrorEntry e;
  // The error list's first entry holds the read-only refusal.
  EXPECT_TRUE(eng.errorEntry(1, e));
  EXPECT_EQ(e.code, code::readOnlyResult);
  EXPECT_EQ(table().size(), 3u);
}

}  // namespace
}  // namespace enginetest
