// A class's server database through the session and the query, as the window uses them: the
// login prompt, Post refused when another user changed the record (the typed value kept), and
// a lost connection reported and made again, with the login, by the next open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "common/ServerSchema.h"
#include "data/Exceptions.h"
#include "data/Prompts.h"
#include "data/TField.h"
#include "support/TempAlias.h"

namespace {

struct CountingWaitCursor : TWaitCursor {
  std::vector<std::string> calls;
  void startBegins() override {}
  void startEnds() override {}
  void sqlCallStarted() override {
    if (calls.empty() || calls.back() != "sql") calls.push_back("sql");
  }
  void sqlCallsStopped() override { calls.push_back("stopped"); }
};

// Idle time the test hands out piece by piece.
struct ManualIdle : TIdleWork {
  std::function<bool()> step;
  void request(const void*, std::function<bool()> s) override { step = std::move(s); }
  void cancel(const void*) override { step = nullptr; }
};

struct ClassLogin : TLoginPrompt {
  std::string password;
  std::vector<std::string> asked;
  bool login(const std::string& db, std::string& user, engine::SecretText& pass,
             bool server) override {
    asked.push_back(db + " " + user + (server ? " server" : ""));
    pass.assign(password.data(), password.size());
    return true;
  }
};

// How often `needle` stands in the process's writable memory, outside `keep` (where it is held
// on purpose). Read through /proc, as anyone with the process's rights could. A block the C
// library's allocator has taken back has its first bytes overwritten by the allocator, so what
// this finds of a needle longer than that are the copies still in use.
int copiesInMemory(std::string_view needle, const void* keep) {
  std::vector<char> chunk(1 << 20);
  const int mem = ::open("/proc/self/mem", O_RDONLY);
  std::ifstream maps("/proc/self/maps");
  int copies = 0;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream in(line);
    std::string range, perms;
    in >> range >> perms;
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    std::uintptr_t from = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    const std::uintptr_t to = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    for (; from < to; from += chunk.size() - needle.size()) {
      const std::size_t want = std::min<std::uintptr_t>(chunk.size(), to - from);
      const ssize_t got = pread(mem, chunk.data(), want, static_cast<off_t>(from));
      if (got <= 0) break;
      for (const char* p = chunk.data(); p + needle.size() <= chunk.data() + got; ++p) {
        p = static_cast<const char*>(
            memmem(p, chunk.data() + got - p, needle.data(), needle.size()));
        if (!p) break;
        const std::uintptr_t at = from + static_cast<std::uintptr_t>(p - chunk.data());
        const auto inChunk = reinterpret_cast<std::uintptr_t>(chunk.data());
        if (at != reinterpret_cast<std::uintptr_t>(keep) &&
            (at < inChunk || at >= inChunk + chunk.size()))
          ++copies;
      }
      if (want < chunk.size()) break;
    }
  }
  ::close(mem);
  return copies;
}

std::string failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const EDatabaseError& e) {
    return e.message();
  }
  return "";
}

class ServerSession : public ::testing::Test {
 protected:
  void SetUp() override {
    TARVELIN_REQUIRE_SERVER(place);
    schema.emplace(place);
    schema->exec("CREATE TABLE grabli (Keyyy int PRIMARY KEY, Price numeric(12,2), Model text)");
    schema->exec("INSERT INTO grabli VALUES (1, 500, 'Lumora'), (2, 900, 'Orbi')");
    schema->exec("GRANT ALL ON grabli TO learner");
    alias.emplace(schema->aliasSection("CLASS", "learner"));
    login.password = place.learnerPassword;
    alias->session().setLoginPrompt(&login);
  }
  void TearDown() override {
    alias.reset();
    schema.reset();
  }
  std::unique_ptr<TQuery> query(const std::string& sql) {
    auto q = alias->query(sql);
    q->setDatabaseName("CLASS");
    return q;
  }

  std::optional<testing_support::ServerSchema> schema;
  std::optional<TempAlias> alias;
  ClassLogin login;
};

TEST_F(ServerSession, PostOverAnotherUsersChangeIsRefusedAndTheTypedValueKept) {
  auto q = query("SELECT * FROM grabli.db ORDER BY Keyyy");
  q->Open();
  EXPECT_EQ(login.asked, (std::vector<std::string>{"CLASS learner server"}));
  EXPECT_FALSE(q->database()->isLocal());
  q->Edit();
  schema->exec("UPDATE grabli SET Model = 'Changed' WHERE Keyyy = 1");
  q->fieldByName("Price")->setAsFloat(777);
  const std::string said = failure([&] { q->Post(); });
  EXPECT_NE(said.find("The record was changed by another user."), std::string::npos) << said;
  EXPECT_EQ(q->state(), dsEdit);
  EXPECT_EQ(q->fieldByName("Price")->asFloat(), 777);
  q->Cancel();
  q->Edit();  // a fresh edit reads their change and writes over it knowingly
  EXPECT_EQ(q->fieldByName("Model")->asString(), "Changed");
  q->fieldByName("Price")->setAsFloat(777);
  q->Post();
  EXPECT_EQ(schema->exec("SELECT Price || ' ' || Model FROM grabli WHERE Keyyy = 1"),
            "777.00 Changed");
}

// Every server call shows the SQL wait cursor, the connection included; a failure stops it.
TEST_F(ServerSession, ServerCallsShowTheSqlWaitCursor) {
  CountingWaitCursor cursor;
  alias->session().setWaitCursor(&cursor);
  auto q = query("SELECT * FROM grabli.db");
  q->Open();
  EXPECT_EQ(cursor.calls, (std::vector<std::string>{"sql"}));
  q->Next();
  q->Close();
  cursor.calls.clear();
  q = query("SELEC nothing");
  EXPECT_THROW(q->Open(), EDBEngineError);
  EXPECT_EQ(cursor.calls, (std::vector<std::string>{"sql", "stopped"}));
  alias->session().setWaitCursor(nullptr);
}

// A large result opens with its first records and an estimated count; idle time reads the rest
// and the count becomes exact; Last reads it at once.
TEST_F(ServerSession, ALargeResultShowsFirstAndCountsInIdleTime) {
  schema->exec("CREATE TABLE many (k int PRIMARY KEY)");
  schema->exec("INSERT INTO many SELECT generate_series(1, 10000)");
  schema->exec("GRANT SELECT ON many TO learner");
  ManualIdle idle;
  alias->session().setIdleWork(&idle);
  for (bool last : {false, true}) {
    auto q = query("SELECT * FROM many.db ORDER BY k");
    q->Open();
    EXPECT_FALSE(q->recordCountExact());
    EXPECT_EQ(q->fieldByName("K")->asInteger(), 1);
    q->moveBy(500);
    EXPECT_EQ(q->recNo(), 501);
    if (last) {
      q->Last();
    } else {
      int pieces = 0;
      while (idle.step && idle.step()) ++pieces;
      EXPECT_GT(pieces, 2) << "read in several pieces";
    }
    EXPECT_TRUE(q->recordCountExact());
    EXPECT_EQ(q->recordCount(), 10000);
    q->Last();
    EXPECT_EQ(q->recNo(), 10000);
    EXPECT_EQ(q->fieldByName("K")->asInteger(), 10000);
    q->Close();
  }
  alias->session().setIdleWork(nullptr);
}

TEST_F(ServerSession, ALostConnectionIsReportedAndTheNextOpenLogsInAgain) {
  auto q = query("SELECT pg_backend_pid() AS Pid");
  q->Open();
  const std::string pid = q->fieldByName("Pid")->asString();
  q->Close();
  schema->exec("SELECT pg_terminate_backend(" + pid + ")");
  const std::string said = failure([&] { q->Open(); });
  EXPECT_NE(said.find("The connection to the database server was lost."), std::string::npos)
      << said;
  EXPECT_NE(said.find("terminating connection due to administrator command"), std::string::npos)
      << "the whole reason: " << said;
  EXPECT_EQ(login.asked.size(), 1u);
  q->Open();
  EXPECT_TRUE(q->active());
  EXPECT_NE(q->fieldByName("Pid")->asString(), pid);
  EXPECT_EQ(login.asked.size(), 2u) << "the login prompt comes again";
}

// The server's messages as the error box shows them: a permission denial headed as one, the
// place of a fault in the user's text, and a failed connection's whole reason.
TEST_F(ServerSession, MessagesSayWhatTheServerSaidAndWhere) {
  schema->exec("CREATE TABLE marks (k int PRIMARY KEY)");
  const std::pair<const char*, std::vector<const char*>> cases[] = {
      {"SELECT * FROM marks",
       {"Permission denied: the database server does not allow this user to do this.",
        "permission denied for table marks"}},
      {"SELECT Keyyy,\r\n  Modl FROM grabli.db",
       {"Invalid SQL statement.", "column \"modl\" does not exist (line 2, column 3)"}},
  };
  for (const auto& [sql, parts] : cases) {
    auto q = query(sql);
    const std::string said = failure([&] { q->Open(); });
    for (const char* part : parts) EXPECT_NE(said.find(part), std::string::npos) << said;
  }
  // No server at that place: the reason libpq gives, all of it.
  TempAlias nowhere("[NOWHERE]\nTYPE=POSTGRESQL\nSERVER NAME=" + alias->dir() +
                    "\nPORT=1\nUSER NAME=learner\n");
  nowhere.session().setLoginPrompt(&login);
  auto q = nowhere.query("SELECT 1");
  q->setDatabaseName("NOWHERE");
  const std::string said = failure([&] { q->Open(); });
  EXPECT_NE(said.find("Cannot connect to the database server."), std::string::npos) << said;
  EXPECT_NE(said.find("No such file or directory"), std::string::npos) << said;
  EXPECT_NE(said.find("Is the server running locally"), std::string::npos) << said;
}

// A role's password longer than the local fields' 31 characters logs in whole.
TEST_F(ServerSession, ALongServerPasswordLogsIn) {
  const std::string role = schema->name() + "_long";
  const std::string password = "a forty-character password, 0123456789!!";
  ASSERT_EQ(password.size(), 40u);
  schema->exec("CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "' IN ROLE password_login");
  schema->exec("GRANT USAGE ON SCHEMA " + schema->name() + " TO " + role);
  schema->exec("GRANT SELECT ON grabli TO " + role);
  TempAlias other(schema->aliasSection("LONG", role));
  ClassLogin typed;
  typed.password = password.substr(0, 31);
  other.session().setLoginPrompt(&typed);
  auto q = other.query("SELECT count(*) AS n FROM grabli");
  q->setDatabaseName("LONG");
  EXPECT_NE(failure([&] { q->Open(); }), "") << "31 characters are not the password";
  typed.password = password;
  q->Open();
  EXPECT_EQ(q->fieldByName("n")->asInteger(), 2);
  q->Close();
  other.session().Close();
  schema->exec("DROP OWNED BY " + role);
  schema->exec("DROP ROLE " + role);
}

// The password does not stay in ordinary memory: from the login prompt to the server it is held
// in locked memory and wiped, and the copy libpq keeps for the connection's parameters is wiped
// once connected. (libpq's authentication state keeps one more, out of reach of its interface,
// until the connection closes.)
TEST_F(ServerSession, ThePasswordIsWipedOnceConnected) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks as they were";
#endif
  // A password that only ever stands in locked memory here: made in place, and given to the
  // server by a child process.
  engine::SecretText secret;
  {
    char made[40];
    randombytes_buf(made, sizeof made);
    for (char& c : made) c = "abcdefghijklmnopqrstuvwxyz0123456789"[static_cast<unsigned char>(c) % 36];
    secret.assign(made, 40);
    engine::SecretText::wipe(made, sizeof made);
  }
  const std::string role = schema->name() + "_locked";
  const pid_t child = fork();
  if (child == 0) {
    PGconn* admin = PQconnectdb(("host=" + std::string(std::getenv("TARVELIN_PG_HOST")) +
                                 " port=" + std::getenv("TARVELIN_PG_PORT") + " dbname=" +
                                 std::getenv("TARVELIN_PG_DATABASE") + " user=" +
                                 std::getenv("TARVELIN_PG_USER"))
                                    .c_str());
    const std::string sql = "CREATE ROLE " + role + " LOGIN IN ROLE password_login PASSWORD '" +
                            std::string(secret.view()) + "'";
    PGresult* r = PQexec(admin, sql.c_str());
    _exit(PQresultStatus(r) == PGRES_COMMAND_OK ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  ASSERT_EQ(status, 0);
  schema->exec("GRANT SELECT ON grabli TO " + role);

  struct LockedLogin : TLoginPrompt {
    const engine::SecretText* secret = nullptr;
    bool login(const std::string&, std::string&, engine::SecretText& pass, bool) override {
      pass.assign(secret->view().data(), secret->view().size());
      return true;
    }
  } prompt;
  prompt.secret = &secret;
  TempAlias other(schema->aliasSection("LOCKED", role));
  other.session().setLoginPrompt(&prompt);
  auto q = other.query("SELECT count(*) AS n FROM grabli");
  q->setDatabaseName("LOCKED");
  q->Open();
  EXPECT_EQ(q->fieldByName("n")->asInteger(), 2);
  // While connected, libpq's authentication state keeps one copy out of reach of its interface
  // (freed and zeroed with the connection); its copy for the connection's parameters is wiped.
  EXPECT_LE(copiesInMemory(secret.view(), secret.view().data()), 1);
  q->Close();
  other.session().Close();
  schema->exec("DROP OWNED BY " + role);
  schema->exec("DROP ROLE " + role);
}

}  // namespace
