// A large live result before its count is finished: the first records come with an estimated
// count; moves, numbers and changes made meanwhile agree with SQLite's own answer for the same
// query; the background pieces finish the exact count and never keep a writer elsewhere out.
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/engine_fixture.h"

namespace enginetest {
namespace {
using namespace engine;

constexpr const char* kWhere = " WHERE v % 3 <> 0";

class EstimateTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(exec("CREATE TABLE n.db (k AUTOINC, v INTEGER)"), code::ok);
    // Ten thousand records with holes in the rowids, so that blocks and rowid ranges differ.
    ASSERT_EQ(
        exec("INSERT INTO n.db (v) WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s "
             "WHERE x < 10000) SELECT x FROM s"),
        code::ok)
        << errors();
    ASSERT_EQ(exec("DELETE FROM n.db WHERE v % 97 = 5"), code::ok);
    ASSERT_EQ(sqlite3_open_v2(file("n.db").c_str(), &raw_, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    sqlite3_busy_timeout(raw_, 0);  // a lock held by the engine would fail at once
  }
  void TearDown() override {
    sqlite3_close(raw_);
    EngineTest::TearDown();
  }
  // SQLite's answer: the v of record n of the result, "" past its end.
  std::string rawAt(std::int64_t n) {
    sqlite3_stmt* s = nullptr;
    const std::string sql =
        std::string("SELECT v FROM n") + kWhere + " ORDER BY rowid LIMIT 1 OFFSET " +
        std::to_string(n - 1);
    EXPECT_EQ(sqlite3_prepare_v2(raw_, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
    std::string v;
    if (sqlite3_step(s) == SQLITE_ROW) v = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    return v;
  }
  std::int64_t rawCount() {
    sqlite3_stmt* s = nullptr;
    const std::string sql = std::string("SELECT count(*) FROM n") + kWhere;
    EXPECT_EQ(sqlite3_prepare_v2(raw_, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
    sqlite3_step(s);
    const std::int64_t n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return n;
  }
  std::unique_ptr<Cursor> openEstimated() {
    auto c = open(std::string("SELECT v FROM n.db") + kWhere);
    EXPECT_TRUE(c->isLive());
    EXPECT_FALSE(c->isCountExact());
    return c;
  }
  static std::int64_t seq(Cursor& c) {
    std::int64_t n = -1;
    c.seqNo(n);
    return n;
  }
  static std::int64_t count(Cursor& c) {
    std::int64_t n = -1;
    c.recordCount(n);
    return n;
  }
  // Runs background pieces until the count is exact; false if it never finishes.
  static bool finish(Cursor& c) {
    for (int i = 0; i < 100000; ++i) {
      bool finished = false;
      if (c.backgroundStep(finished) != code::ok) return false;
      if (finished) return c.isCountExact();
    }
    return false;
  }

  sqlite3* raw_ = nullptr;
};

TEST_F(EstimateTest, MovesWhileEstimatedAgreeWithSqlite) {
  const std::int64_t total = rawCount();
  enum Op { ReadAt, SeqNo, Next, Prior, Last };
  struct Move {
    Op op;
    std::int64_t n;     // the number for ReadAt and SeqNo
    std::int64_t want;  // the record number it lands on
  } moves[] = {
      {ReadAt, 1, 1},         {ReadAt, 64, 64},       {ReadAt, 65, 65},
      {SeqNo, 200, 200},      {Next, 0, 201},         {Prior, 0, 200},
      {SeqNo, total / 2, total / 2},                  {Prior, 0, total / 2 - 1},
      {ReadAt, total - 1, total - 1},                 {Last, 0, total},
      {SeqNo, 129, 129},      {Prior, 0, 128},        {ReadAt, total, total},
  };
  // The same moves on a result fresh from the open, part way through its background pieces,
  // and counted completely.
  for (int pieces : {0, 3, -1}) {
    SCOPED_TRACE(pieces);
    auto c = openEstimated();
    if (pieces < 0) {
      ASSERT_TRUE(finish(*c));
    }
    for (int i = 0; i < pieces; ++i) {
      bool finished = false;
      ASSERT_EQ(c->backgroundStep(finished), code::ok);
    }
    for (const Move& m : moves) {
      SCOPED_TRACE(m.want);
      Record r;
      switch (m.op) {
        case ReadAt:
          ASSERT_EQ(c->readAt(m.n, r), code::ok) << errors();
          break;
        case SeqNo:
          ASSERT_EQ(c->setToSeqNo(m.n), code::ok) << errors();
          ASSERT_EQ(c->current(r), code::ok);
          EXPECT_EQ(seq(*c), m.want);
          break;
        case Next:
          ASSERT_EQ(c->next(&r), code::ok);
          EXPECT_EQ(seq(*c), m.want);
          break;
        case Prior:
          ASSERT_EQ(c->prior(&r), code::ok);
          EXPECT_EQ(seq(*c), m.want);
          break;
        case Last:
          ASSERT_EQ(c->setToEnd(), code::ok);
          ASSERT_EQ(c->prior(&r), code::ok);
          EXPECT_EQ(seq(*c), m.want);
          EXPECT_TRUE(c->isCountExact());
          break;
      }
      EXPECT_EQ(text(r), rawAt(m.want));
    }
    Record past;
    ASSERT_EQ(c->setToSeqNo(total), code::ok);
    EXPECT_EQ(c->next(nullptr), code::endOfData);
    EXPECT_EQ(c->readAt(total + 1, past), code::noSuchSeqNo);
    ASSERT_TRUE(finish(*c));
    EXPECT_EQ(count(*c), total);
  }
}

TEST_F(EstimateTest, TheEstimateIsCloseAndTheBackgroundFinishesTheCount) {
  auto c = openEstimated();
  const std::int64_t total = rawCount();
  EXPECT_GT(count(*c), total * 9 / 10);
  EXPECT_LT(count(*c), total * 11 / 10);
  ASSERT_TRUE(finish(*c));
  EXPECT_EQ(count(*c), total);
  // Every record in order, numbered from 1.
  Record r;
  std::int64_t n = 0;
  while (c->next(&r) == code::ok) {
    ++n;
    if (n % 499 == 0) {
      EXPECT_EQ(text(r), rawAt(n));
    }
  }
  EXPECT_EQ(n, total);
}

// A condition that costs tens of microseconds a record makes the background pieces stop at
// their time limit part way through their range: the walk goes on from the last record kept,
// and the count and every record still agree with SQLite.
TEST_F(EstimateTest, PiecesCutShortByTheirTimeLimitLoseNoRecord) {
  auto c = open(std::string("SELECT v FROM n.db") + kWhere +
                " AND length(hex(zeroblob(20000 + v % 2))) > 0");
  ASSERT_TRUE(c);
  ASSERT_TRUE(finish(*c));
  const std::int64_t total = rawCount();
  EXPECT_EQ(count(*c), total);
  Record r;
  for (std::int64_t n = 1; n <= total; n += 97) {
    ASSERT_EQ(c->readAt(n, r), code::ok) << errors();
    EXPECT_EQ(text(r), rawAt(n)) << n;
  }
}

TEST_F(EstimateTest, AWriterElsewhereIsNeverKeptOutBetweenPieces) {
  auto c = openEstimated();
  Record r;
  ASSERT_EQ(c->readAt(10, r), code::ok);
  for (bool finished = false; !finished;) {
    // What a second running copy does to post its record: a write transaction, committed.
    ASSERT_EQ(sqlite3_exec(raw_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw_, "UPDATE n SET v = v WHERE rowid = 2", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(raw_);
    ASSERT_EQ(c->backgroundStep(finished), code::ok) << errors();
  }
  EXPECT_EQ(count(*c), rawCount());
}

// A second running copy of the program, a process of its own, edits records while this one
// finishes its count: it takes the record lock and posts its change between every two pieces.
TEST_F(EstimateTest, ASecondProcessLocksAndPostsWhileTheCountRuns) {
  // Enough records for several pieces, written before the second copy starts.
  ASSERT_EQ(exec("INSERT INTO n.db (v) SELECT v + 10000 * k FROM n.db WHERE k < 9000"), code::ok)
      << errors();
  int ask[2], answer[2];
  ASSERT_EQ(pipe(ask), 0);
  ASSERT_EQ(pipe(answer), 0);
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that failed hard
    close(ask[1]);
    close(answer[0]);
    Engine e;
    std::unique_ptr<Database> d;
    std::unique_ptr<Statement> s;
    std::unique_ptr<Cursor> cur;
    if (e.init() != code::ok || e.openDatabase("STANDARD1", "", d) != code::ok ||
        d->allocStatement(s) != code::ok)
      _exit(1);
    s->setLiveRequest(true);
    if (s->prepare("SELECT k, v FROM n.db") != code::ok || s->execute(cur) != code::ok) _exit(1);
    // Each request: lock record n, write its v back increased by three (it stays in the
    // result), report the outcome.
    for (std::int64_t n = 1;; n += 37) {
      char byte = 0;
      if (read(ask[0], &byte, 1) != 1) _exit(0);
      Record r;
      char result = 'K';
      if (cur->setToSeqNo(n) != code::ok || cur->lockRecord(r) != code::ok) {
        result = 'L';
      } else {
        r[1] = std::get<std::int64_t>(r[1]) + 3;
        if (cur->modifyRecord(r, {false, true}) != code::ok) result = 'P';
      }
      if (write(answer[1], &result, 1) != 1) _exit(1);
    }
  }
  close(ask[0]);
  close(answer[1]);
  auto c = openEstimated();
  const auto secondCopyEdits = [&] {
    char byte = 'E';
    if (write(ask[1], &byte, 1) != 1 || read(answer[0], &byte, 1) != 1) return 'X';
    return byte;
  };
  int pieces = 0;
  for (bool finished = false; !finished; ++pieces) {
    EXPECT_EQ(secondCopyEdits(), 'K') << "piece " << pieces << " (L: lock refused, P: post failed)";
    ASSERT_EQ(c->backgroundStep(finished), code::ok) << errors();
  }
  EXPECT_EQ(secondCopyEdits(), 'K');
  close(ask[1]);
  close(answer[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(pieces, 1) << "the count was never in pieces";
  EXPECT_EQ(count(*c), rawCount());
  Record r;
  ASSERT_EQ(c->readAt(1, r), code::ok);
  EXPECT_EQ(text(r), "4") << "the second copy's change is read";
}

TEST_F(EstimateTest, ChangesKeepTheNumberingWhileEstimated) {
  auto c = openEstimated();
  // Deleting the first record of a block, the last of one, and one inside.
  for (std::int64_t n : {65, 128, 300}) {
    SCOPED_TRACE(n);
    const std::string next = rawAt(n + 1);
    ASSERT_EQ(c->setToSeqNo(n), code::ok);
    ASSERT_EQ(c->deleteRecord(), code::ok) << errors();
    Record r;
    ASSERT_EQ(c->current(r), code::ok);
    EXPECT_EQ(text(r), next);
    EXPECT_EQ(seq(*c), n);
    ASSERT_EQ(c->readAt(n - 1, r), code::ok);
    EXPECT_EQ(text(r), rawAt(n - 1));
    ASSERT_EQ(c->readAt(n + 100, r), code::ok);
    EXPECT_EQ(text(r), rawAt(n + 100));
  }
  // An insert joins before the current record and keeps that place.
  ASSERT_EQ(c->setToSeqNo(500), code::ok);
  Record blank;
  ASSERT_EQ(c->initRecord(blank), code::ok);
  blank[0] = std::int64_t{-7};
  ASSERT_EQ(c->insertRecord(blank), code::ok) << errors();
  EXPECT_EQ(seq(*c), 500);
  EXPECT_TRUE(c->isCountExact());
  Record r;
  ASSERT_EQ(c->readAt(500, r), code::ok);
  EXPECT_EQ(text(r), "-7");
  ASSERT_EQ(c->readAt(501, r), code::ok);
  EXPECT_EQ(text(r), rawAt(500));
  EXPECT_EQ(count(*c), rawCount());
}

TEST_F(EstimateTest, RereadFindsTheSameRecordFarIntoTheResult) {
  auto c = openEstimated();
  ASSERT_EQ(c->setToSeqNo(3000), code::ok);
  Record before;
  ASSERT_EQ(c->current(before), code::ok);
  ASSERT_EQ(sqlite3_exec(raw_, "DELETE FROM n WHERE v IN (1, 2, 4)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(c->reread(), code::ok) << errors();
  Record after;
  ASSERT_EQ(c->current(after), code::ok);
  EXPECT_EQ(text(after), text(before));
  EXPECT_EQ(seq(*c), 2997);
}

}  // namespace
}  // namespace enginetest
