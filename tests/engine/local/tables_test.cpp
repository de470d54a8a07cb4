// Table files: CREATE TABLE makes the file and DROP TABLE removes it, a failed statement leaves
// no new file behind, and more files than can be attached at once are used in turn.
#include <sqlite3.h>

#include <filesystem>

#include "support/engine_fixture.h"

namespace enginetest {
namespace {
using namespace engine;
namespace fs = std::filesystem;

class TablesTest : public EngineTest {
 protected:
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dataDir))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(TablesTest, CreateAndDropMakeAndRemoveTheFile) {
  ASSERT_EQ(exec("CREATE TABLE t.db (a INTEGER)"), code::ok) << errors();
  EXPECT_EQ(files(), std::vector<std::string>{"t.db"});
  EXPECT_EQ(exec("CREATE TABLE t (b INTEGER)"), code::tableExists);
  EXPECT_EQ(exec("CREATE TABLE IF NOT EXISTS t.db (b INTEGER)"), code::ok) << errors();
  auto c = open("SELECT * FROM t.db");
  EXPECT_EQ(c->columns().at(0).name, "a");
  c.reset();
  statements.clear();
  ASSERT_EQ(exec("DROP TABLE \"t.db\""), code::ok) << errors();
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(exec("DROP TABLE t.db"), code::tableNotFound);
  EXPECT_EQ(exec("DROP TABLE IF EXISTS t.db"), code::ok);
  EXPECT_EQ(exec("SELECT * FROM t.db"), code::tableNotFound);
}

TEST_F(TablesTest, AFailedCreateLeavesNoFileBehind) {
  for (const char* sql :
       {"CREATE TABLE bad.db (a WHATEVER)", "CREATE TABLE bad.db (a INTEGER, a INTEGER)",
        "CREATE TABLE bad.db (a)", "CREATE TABLE bad.db (a VARCHAR(0))",
        "CREATE TABLE bad.db (a AUTOINC, b AUTOINC)", "CREATE TABLE bad.db (a INTEGER",
        "CREATE TABLE bad.db (a INTEGER CHECK (a > 0)) STRICT WITHOUT",
        "CREATE TABLE bad.db AS SELECT * FROM missing.db",
        "CREATE TABLE sqlite_bad.db (a INTEGER)"}) {
    SCOPED_TRACE(sql);
    EXPECT_NE(exec(sql), code::ok);
    EXPECT_TRUE(files().empty()) << files().front();
  }
  // A statement prepared but never run leaves nothing either.
  std::unique_ptr<Statement> s;
  ASSERT_EQ(db->allocStatement(s), code::ok);
  ASSERT_EQ(s->prepare("CREATE TABLE later.db (a INTEGER)"), code::ok);
  s.reset();
  EXPECT_TRUE(files().empty());
  // A statement that prepares but fails while it runs removes the file it made.
  EXPECT_NE(exec("CREATE TABLE overflow.db AS SELECT abs(-9223372036854775807 - 1) AS a"),
            code::ok);
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(exec("CREATE TABLE filled.db AS SELECT 1 AS a"), code::ok);
  EXPECT_EQ(files(), std::vector<std::string>{"filled.db"});
}

TEST_F(TablesTest, MoreFilesThanCanBeAttachedAreUsedInTurn) {
  for (int i = 0; i < 14; ++i)
    ASSERT_EQ(exec("CREATE TABLE f" + std::to_string(i) + ".db (n INTEGER)"), code::ok) << errors();
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 14; ++i)
      ASSERT_EQ(exec("INSERT INTO f" + std::to_string(i) + " VALUES (" + std::to_string(i) + ")"),
                code::ok)
          << errors();
  // A live result keeps its file attached while the others come and go.
  auto live = open("SELECT n FROM f0.db");
  for (int i = 1; i < 14; ++i)
    EXPECT_EQ(query("SELECT sum(n) FROM f" + std::to_string(i)).at(0).at(0), std::to_string(2 * i));
  EXPECT_EQ(rows(*live), (Rows{{"0"}, {"0"}}));
  auto unionOf = [](int files) {
    std::string sql = "SELECT n FROM f1";
    for (int i = 2; i <= files; ++i) sql += " UNION ALL SELECT n FROM f" + std::to_string(i);
    return sql;
  };
  // Ten files can be attached at once; the live result holds one of them.
  EXPECT_EQ(query(unionOf(9)).size(), 18u);
  Code c = code::ok;
  open(unionOf(10), false, &c);
  EXPECT_EQ(c, code::tooManyTables);
  live.reset();
  statements.clear();
  EXPECT_EQ(query(unionOf(10)).size(), 20u);
  open(unionOf(11), false, &c);
  EXPECT_EQ(c, code::tooManyTables);
}

// Files that some other SQLite program made: the one table in a file is its table, whatever
// its name, and dropping a table never takes other tables of the file with it.
TEST_F(TablesTest, FilesMadeByOtherProgramsAreUsedCarefully) {
  auto make = [&](const std::string& name, const char* sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file(name).c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  };
  make("people.db",
       "CREATE TABLE persons (name TEXT); INSERT INTO persons VALUES ('ann'), ('bob');");
  make("two.db",
       "CREATE TABLE two (a INT); CREATE TABLE other (b TEXT); INSERT INTO other VALUES ('kept');");
  EXPECT_EQ(query("SELECT name FROM people.db"), (Rows{{"ann"}, {"bob"}}));
  ASSERT_EQ(exec("DROP TABLE two.db"), code::ok) << errors();
  ASSERT_TRUE(fs::exists(file("two.db")));
  EXPECT_EQ(query("SELECT b FROM two.db"), (Rows{{"kept"}}));
}

TEST_F(TablesTest, ATableInUseIsNotDropped) {
  ASSERT_EQ(exec("CREATE TABLE busy.db (a INTEGER)"), code::ok);
  auto c = open("SELECT * FROM busy.db");
  EXPECT_EQ(exec("DROP TABLE busy.db"), code::recordLocked);
  EXPECT_EQ(files(), std::vector<std::string>{"busy.db"});
}

// The call-started report drives the SQL wait cursor, which is for server calls only: a local
// prepare, execute and move report nothing (server_session_test has the server's reports).
TEST_F(TablesTest, LocalCallsAreNotReportedAsServerCalls) {
  ASSERT_EQ(exec("CREATE TABLE t.db (a INTEGER)"), code::ok);
  int calls = 0;
  eng.setCallStarted([&] { ++calls; });
  std::unique_ptr<Statement> s;
  ASSERT_EQ(db->allocStatement(s), code::ok);
  ASSERT_EQ(s->prepare("SELECT * FROM t.db"), code::ok);
  std::unique_ptr<Cursor> c;
  ASSERT_EQ(s->execute(c), code::ok);
  c->next(nullptr);
  EXPECT_EQ(calls, 0);
  eng.setCallStarted(nullptr);
}

}  // namespace
}  // namespace enginetest
