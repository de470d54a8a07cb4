// The database session against the real engine: engine start once and again after a failure,
// databases by name, keeping connections, the login prompt and the wait cursor notices.
#include <gtest/gtest.h>

#include <algorithm>

#include "data/Exceptions.h"
#include "data/Prompts.h"
#include "support/TempAlias.h"

namespace {

struct FakeLogin : TLoginPrompt {
  bool answer = false;
  std::vector<std::string> asked;  // "database user" per prompt shown
  bool login(const std::string& db, std::string& user, engine::SecretText& password,
             bool) override {
    asked.push_back(db + " " + user);
    password.assign("secret", 6);
    return answer;
  }
};

struct FakeWaitCursor : TWaitCursor {
  std::vector<std::string> calls;
  void startBegins() override { calls.push_back("start"); }
  void startEnds() override { calls.push_back("started"); }
  void sqlCallStarted() override {
    if (calls.empty() || calls.back() != "sql") calls.push_back("sql");
  }
  void sqlCallsStopped() override { calls.push_back("stopped"); }
};

const char* const kSecure = "[SECURE]\nTYPE=STANDARD\nPATH=$DIR\nUSER NAME=ann\n";

TEST(Session, DefaultSessionIsNamedDefault) {
  EXPECT_EQ(TSession::find("")->sessionName(), "Default");
  EXPECT_EQ(TSession::find("default"), &TSession::defaultSession());
  EXPECT_EQ(TSession::find("nobody"), nullptr);
}

TEST(Session, LoginPromptShownCancelledAndAskedAgain) {
  TempAlias alias(kSecure);
  FakeLogin login;
  alias.session().setLoginPrompt(&login);
  auto q = alias.query("SELECT 1 AS One");
  q->setDatabaseName("SECURE");

  try {
    q->Open();
    ADD_FAILURE() << "opened after Cancel";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.message(), "Cannot connect to database 'SECURE'");
  }
  EXPECT_EQ(alias.session().findDatabase("SECURE"), nullptr);  // nothing kept
  EXPECT_THROW(q->Open(), EDatabaseError);
  EXPECT_EQ(login.asked, (std::vector<std::string>{"SECURE ann", "SECURE ann"}));

  login.answer = true;
  q->Open();
  EXPECT_TRUE(q->active());
  q->Close();
  q->Open();  // the connection was kept: no further prompt
  EXPECT_EQ(login.asked.size(), 3u);

  auto plain = alias.open("SELECT 1 AS One");  // STANDARD1 has no user name: no prompt
  EXPECT_EQ(login.asked.size(), 3u);
}

TEST(Session, ALoginNeededWithoutAPromptFailsAsCancelled) {
  TempAlias alias(kSecure);
  auto q = alias.query("SELECT 1 AS One");
  q->setDatabaseName("SECURE");
  EXPECT_THROW(q->Open(), EDatabaseError);
}

TEST(Session, EngineStartFailureIsReportedAndTriedAgain) {
  TempAlias alias;
  const std::string good = "[STANDARD1]\nTYPE=STANDARD\nPATH=" + alias.dir() + "\n";
  alias.writeConfig("this line has no equals sign\n");
  FakeWaitCursor cursor;
  alias.session().setWaitCursor(&cursor);
  auto q = alias.query("SELECT 1 AS One");
  testing::internal::CaptureStderr();
  try {
    q->Open();
    ADD_FAILURE() << "opened";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.message(),
              "An error occurred while attempting to initialize the database engine "
              "(error $2102)");
  }
  // The box says only that the start failed; the reason, with the line and the file, goes to
  // standard error for whoever set the engine up.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "The engine configuration file cannot be read.\n  Line 1: a line needs NAME=value\n  " +
                alias.configPath() + "\n");
  EXPECT_FALSE(alias.session().active());
  alias.writeConfig(good);
  q->Open();
  EXPECT_TRUE(alias.session().active());
  q->Close();
  alias.open("SELECT 2 AS Two");
  // Two start attempts, the second successful; none after it.
  EXPECT_EQ(std::count(cursor.calls.begin(), cursor.calls.end(), "start"), 2);
}

// The SQL wait cursor is for server calls (the server test has them): local calls, quick or
// failing, show none; a failure still stops it.
TEST(Session, LocalCallsShowNoSqlWaitCursor) {
  TempAlias alias;
  FakeWaitCursor cursor;
  alias.session().setWaitCursor(&cursor);
  alias.open("SELECT 1 AS One");
  EXPECT_EQ(cursor.calls, (std::vector<std::string>{"start", "started"}));
  cursor.calls.clear();
  EXPECT_THROW(alias.open("SELEC nothing"), EDBEngineError);
  EXPECT_EQ(cursor.calls, (std::vector<std::string>{"stopped"}));
  cursor.calls.clear();
  alias.exec("CREATE TABLE t.db (A INTEGER)");
  EXPECT_EQ(cursor.calls, (std::vector<std::string>{"stopped"}));
}

struct FakeCallWatch : TCallWatch {
  int asked = 0;
  int cancelAt = 2;  // the answer to this question is "cancel"
  bool cancelRequested() override { return ++asked >= cancelAt; }
};

TEST(Session, ALongCallIsCancelledByTheUserAndChangesNothing) {
  TempAlias alias;
  alias.exec("CREATE TABLE n.db (x INTEGER)");
  alias.exec("INSERT INTO n.db WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s "
             "WHERE x < 1000) SELECT x FROM s");
  alias.exec("CREATE TABLE m.db (k INTEGER)");
  alias.exec("INSERT INTO m.db SELECT x FROM n.db WHERE x <= 30");
  FakeCallWatch watch;
  FakeWaitCursor cursor;
  alias.session().setCallWatch(&watch);
  alias.session().setWaitCursor(&cursor);
  const char* const statements[] = {
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c",
      // Slow for each record: some are changed before the cancel, and all come back.
      "UPDATE m.db SET k = -k WHERE (SELECT count(*) FROM n.db a, n.db b WHERE a.x + b.x > k) >= 0",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    watch.asked = 0;
    cursor.calls.clear();
    auto q = alias.query(sql);
    try {
      q->Open();
      ADD_FAILURE() << "not cancelled";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.message(), "The statement was cancelled.");
      EXPECT_EQ(e.errorCode(), engine::code::cancelled);
    }
    EXPECT_FALSE(q->active());
    EXPECT_EQ(watch.asked, 2);
    // The wait cursor stayed through the call and went at its end.
    EXPECT_EQ(cursor.calls, (std::vector<std::string>{"sql", "stopped"}));
  }
  auto q = alias.open("SELECT count(*) AS Negative FROM m.db WHERE k < 0");
  EXPECT_EQ(q->fieldByName("Negative")->asInteger(), 0);
  alias.session().setCallWatch(nullptr);
  alias.session().setWaitCursor(nullptr);
}

TEST(Session, DatabasesByNameIgnoringCaseStayConnected) {
  TempAlias alias;
  auto a = alias.query("SELECT 1 AS One");
  auto b = alias.query("SELECT 2 AS Two");
  a->setDatabaseName("standard1");
  a->Open();
  b->Open();
  EXPECT_EQ(a->database(), b->database());
  EXPECT_EQ(alias.session().databaseCount(), 1);
  TDatabase* db = a->database();
  EXPECT_EQ(db->dataSetCount(), 2);
  EXPECT_TRUE(db->isLocal());
  a->Close();
  b->Close();
  EXPECT_EQ(db->dataSetCount(), 0);
  EXPECT_TRUE(db->connected());  // KeepConnections
}

TEST(Session, WithoutKeepConnectionsTheDatabaseGoesWithItsLastUser) {
  TempAlias alias;
  alias.session().setKeepConnections(false);
  auto q = alias.open("SELECT 1 AS One");
  EXPECT_EQ(alias.session().databaseCount(), 1);
  q->Close();
  EXPECT_EQ(alias.session().databaseCount(), 0);
}

TEST(Session, ADirectoryPathIsOpenedWithoutAnAlias) {
  TempAlias alias;
  alias.exec("CREATE TABLE here.db (A INTEGER)");
  alias.exec("INSERT INTO here.db (A) VALUES (42)");
  auto q = alias.query("SELECT * FROM here.db");
  q->setDatabaseName(alias.dir());
  q->Open();
  EXPECT_EQ(q->fieldByName("A")->asInteger(), 42);
  EXPECT_TRUE(q->database()->isLocal());
}

}  // namespace

namespace {

TEST(Session, ClosingTheSessionClosesItsQueriesFirst) {
  TempAlias alias;
  alias.exec("CREATE TABLE t.db (A INTEGER)");
  alias.exec("INSERT INTO t.db (A) VALUES (1)");
  auto open = alias.open("SELECT * FROM t.db");
  open->Edit();
  open->fieldByName("A")->setText("2");
  auto prepared = alias.query("SELECT * FROM t.db");
  prepared->Prepare();
  alias.session().Close();
  EXPECT_FALSE(open->active());
  EXPECT_FALSE(prepared->prepared());
  EXPECT_EQ(alias.session().databaseCount(), 0);
  EXPECT_EQ(alias.open("SELECT * FROM t.db")->fieldByName("A")->asInteger(), 1);
}

}  // namespace
