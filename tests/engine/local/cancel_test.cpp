// Long calls: a statement that runs on (an endless recursive query, a huge cross join, a slow
// UPDATE) is cancelled through the session's cancel check and changes nothing; a copy that
// would leave the disk nearly full stops with its own message. Each case is a statement that
// would otherwise never end in the time of a test run.
#include "support/engine_fixture.h"

namespace enginetest {
namespace {
using namespace engine;

const char* const kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c";

class CancelTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    seedSample();
    ASSERT_EQ(exec("CREATE TABLE n.db (x INTEGER)"), code::ok) << errors();
    ASSERT_EQ(exec("INSERT INTO n.db WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                   "FROM s WHERE x < 1000) SELECT x FROM s"),
              code::ok)
        << errors();
    prices = query("SELECT Keyyy, Price FROM grabli.db ORDER BY Keyyy");
  }
  // Prepares and runs `sql` (asking for a live result), opening the result when there is one;
  // with `toEnd` then moves to its end (a copied result whose first screen came at once waits
  // there for the rest of the copy).
  Code run(const std::string& sql, bool live, bool toEnd = false) {
    std::unique_ptr<Statement> s;
    std::unique_ptr<Cursor> c;
    Code rc = db->allocStatement(s);
    if (rc == code::ok) {
      s->setLiveRequest(live);
      rc = s->prepare(sql);
    }
    if (rc == code::ok) rc = s->execute(c);
    if (rc == code::ok && toEnd) {
      EXPECT_FALSE(c->isCountExact()) << "the first screen comes before the copy ends";
      rc = c->setToEnd();
      if (rc != code::ok) {
        // What was copied stays readable, and the end fails again with the same message.
        Record r;
        EXPECT_EQ(c->readAt(1, r), code::ok) << errors();
        EXPECT_EQ(c->setToEnd(), rc);
      }
    }
    return rc;
  }
  Rows prices;
};

TEST_F(CancelTest, ALongCallIsCancelledAndChangesNothing) {
  const struct {
    std::string sql;
    bool live;
    bool toEnd = false;
  } cases[] = {
      {kEndless, false},  // copied into the temporary file for ever
      {kEndless, true},   // live asked, but a copy all the same
      // Copied by the worker: the open shows the first screen, Last waits for the copy.
      {"SELECT a.Keyyy FROM grabli.db a, grabli.db b, grabli.db c, grabli.db d, grabli.db e, "
       "grabli.db f",
       false, true},
      // A live result: counting its records runs the slow condition.
      {"SELECT * FROM n.db WHERE x > (SELECT count(*) FROM n.db a, n.db b, n.db c)", true},
      // Each record takes a while: several are updated before the cancel, and all come back.
      {"UPDATE grabli.db SET Price = Price + 1 WHERE (SELECT count(*) FROM n.db a, n.db b "
       "WHERE a.x + b.x > Keyyy) > 0",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    int asked = 0;
    // The third question says cancel: the call has by then run for over half a second.
    eng.setCancelCheck([&asked] { return ++asked >= 3; });
    EXPECT_EQ(run(c.sql, c.live, c.toEnd), code::cancelled) << errors();
    EXPECT_EQ(asked, 3);
    ErrorEntry e;
    ASSERT_TRUE(eng.errorEntry(1, e));
    EXPECT_EQ(e.code, code::cancelled);
    EXPECT_EQ(e.context, "") << "the message is the code's text alone";
    EXPECT_FALSE(eng.errorEntry(2, e)) << e.code << " " << e.context;
    EXPECT_EQ(Engine::codeText(code::cancelled), "The statement was cancelled.");
    eng.setCancelCheck(nullptr);
    EXPECT_EQ(query("SELECT Keyyy, Price FROM grabli.db ORDER BY Keyyy"), prices);
  }
  // After a cancel everything works, and a short call is never asked about.
  int asked = 0;
  eng.setCancelCheck([&asked] { return ++asked > 0; });
  EXPECT_EQ(exec("UPDATE grabli.db SET Price = Price + 1 WHERE Keyyy = 1"), code::ok) << errors();
  EXPECT_EQ(query("SELECT count(*) FROM n.db").at(0).at(0), "1000");
  EXPECT_EQ(asked, 0);
}

// A statement that writes waits for the copies still reading its table; the wait is a long call
// like any other: cancelled, it changes nothing, and the copy it waited for stops, keeping what
// it copied and saying it was cancelled.
TEST_F(CancelTest, AWriteWaitingForACopyIsCancelled) {
  auto copy = open("SELECT a.Keyyy FROM grabli.db a, grabli.db b, grabli.db c, grabli.db d, "
                   "grabli.db e",
                   false);
  ASSERT_FALSE(copy->isCountExact()) << "the first screen comes before the copy ends";
  int asked = 0;
  eng.setCancelCheck([&asked] { return ++asked >= 3; });
  EXPECT_EQ(exec("UPDATE grabli.db SET Price = Price + 1"), code::cancelled) << errors();
  EXPECT_EQ(asked, 3);
  eng.setCancelCheck(nullptr);
  Code c = code::ok;
  for (bool finished = false; !finished && c == code::ok;) c = copy->backgroundStep(finished);
  EXPECT_EQ(c, code::cancelled) << errors();
  Record r;
  EXPECT_EQ(copy->readAt(1, r), code::ok) << errors();
  copy.reset();
  EXPECT_EQ(query("SELECT Keyyy, Price FROM grabli.db ORDER BY Keyyy"), prices);
}

TEST_F(CancelTest, ACopyThatWouldFillTheDiskStops) {
  // A margin larger than any disk: the first look at the free space stops the copy.
  eng.setFreeSpaceMargin(std::int64_t(1) << 62);
  int asked = 0;
  eng.setCancelCheck([&asked] {
    ++asked;
    return false;
  });
  EXPECT_EQ(run(kEndless, false), code::diskLow) << errors();
  ErrorEntry e;
  ASSERT_TRUE(eng.errorEntry(1, e));
  EXPECT_EQ(e.code, code::diskLow);
  EXPECT_NE(e.context.find("free space"), std::string::npos) << e.context;
  EXPECT_EQ(Engine::codeText(code::diskLow),
            "The statement was stopped: the disk is nearly full.");
  EXPECT_EQ(asked, 0) << "stopped long before the user would be asked";
  // The worker copying a result watches the disk too: the first screen comes, the end does not.
  EXPECT_EQ(run("SELECT a.Keyyy FROM grabli.db a, grabli.db b, grabli.db c, grabli.db d, "
                "grabli.db e",
                false, true),
            code::diskLow)
      << errors();
  ASSERT_TRUE(eng.errorEntry(1, e));
  EXPECT_NE(e.context.find("free space"), std::string::npos) << e.context;
  EXPECT_EQ(asked, 0);
  // With room again, the same kind of call runs until the user stops it.
  eng.setFreeSpaceMargin(-1);
  eng.setCancelCheck([] { return true; });
  EXPECT_EQ(run(kEndless, false), code::cancelled) << errors();
  EXPECT_EQ(query("SELECT Keyyy, Price FROM grabli.db ORDER BY Keyyy"), prices);
}

}  // namespace
}  // namespace enginetest
