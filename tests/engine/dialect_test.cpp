// The local dialect as a user meets it: the forms of a table name, names that would leave the
// database directory, text after a ";", and table names inside strings, quoted names and
// comments, which are never touched.
#include <filesystem>

#include "support/engine_fixture.h"

namespace enginetest {
namespace {
using namespace engine;

// Fixture that seeds grabli.db before each test and keeps its row count, so later tests can check
// that refused statements left the table unchanged.
class DialectTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    seedSample();
    // total is the count as the text of the first cell of the first row; every later count is
    // compared with it as a string.
    total = query("SELECT count(*) FROM grabli.db").at(0).at(0);
  }
  std::string total;
};

TEST_F(DialectTest, EveryFormOfATableNameMeansTheSameFile) {
  // Bare, double-quoted, bracketed and backquoted names, with or without the .db suffix and in any
  // letter case, must all reach the same file and give the same count as total.
  for (const char* name : {"grabli.db", "\"grabli.db\"", "grabli", "\"grabli\"", "[grabli.db]",
                           "`grabli`", "GRABLI.DB", "Grabli", "grabli.DB"}) {
    SCOPED_TRACE(name);
    Code c = code::ok;
    auto cursor = open(std::string("SELECT count(*) FROM ") + name, false, &c);
    ASSERT_EQ(c, code::ok) << errors();
    EXPECT_EQ(rows(*cursor).at(0).at(0), total);
  }
}

TEST_F(DialectTest, NamesThatLeaveTheDirectoryAreRefused) {
  // An empty file one level above the database directory; its size still being 0 at the end shows
  // that no refused statement wrote through it.
  writeFile(tmp.path + "/outside.db", "");
  // Covers parent paths, absolute paths, subdirectories, backslash separators, hidden names, a
  // drive prefix, a schema-qualified name and a doubled suffix; each must be refused for both
  // DELETE and CREATE TABLE.
  for (const char* name : {"\"../outside.db\"", "\"../outside\"", "\"/etc/passwd\"",
                           "\"data/grabli.db\"", "\"..\\\\outside.db\"", "\".hidden.db\"",
                           "\"C:grabli.db\"", "\"..\"", "main.grabli", "grabli.db.db"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(exec(std::string("DELETE FROM ") + name), code::tableNameRefused) << errors();
    EXPECT_EQ(exec(std::string("CREATE TABLE ") + name + " (a INTEGER)"), code::tableNameRefused);
  }
  // None of the refused DELETEs may have removed rows from grabli.db.
  EXPECT_EQ(query("SELECT count(*) FROM grabli.db").at(0).at(0), total);
  EXPECT_EQ(std::filesystem::file_size(tmp.path + "/outside.db"), 0u);
}

TEST_F(DialectTest, TextAfterTheSemicolonIsRefusedAndNothingRuns) {
  // Only whitespace or a comment after the semicolon is accepted; any further statement or word
  // fails the whole text with trailingText.
  struct Case {
    const char* sql;
    Code expected;
  } cases[] = {
      {"UPDATE grabli.db SET Price = 1; DELETE FROM grabli.db", code::trailingText},
      {"DELETE FROM grabli.db;\r\nSELECT 1\r\n", code::trailingText},
      {"CREATE TABLE t1.db (a INTEGER); DROP TABLE grabli.db", code::trailingText},
      {"CREATE TABLE t2.db (a AUTOINC); PRIMARY KEY (a) x", code::trailingText},
      {"UPDATE grabli.db SET Price = Price; -- a comment\r\n", code::ok},
      {"UPDATE grabli.db SET Price = Price;\r\n\r\n", code::ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(exec(c.sql), c.expected) << errors();
  }
  // No row has Price 1, so the first UPDATE never ran; the unchanged count and the absent t1.db
  // and t2.db show the same for the other refused cases.
  EXPECT_EQ(query("SELECT count(*) FROM grabli.db WHERE Price = 1").at(0).at(0), "0");
  EXPECT_EQ(query("SELECT count(*) FROM grabli.db").at(0).at(0), total);
  EXPECT_FALSE(std::filesystem::exists(file("t1.db")));
  EXPECT_FALSE(std::filesystem::exists(file("t2.db")));
}

TEST_F(DialectTest, TableNamesInsideStringsQuotedNamesAndCommentsStayAsWritten) {
  // Table names inside the string literal, the quoted alias, the line comment and the block
  // comment must not be rewritten, and the ';' inside 'a;b' must not count as trailing text.
  const Rows got = query(
      "SELECT 'FROM other.db', \"PhoneName\" AS \"FROM x.db\", x'00ff' -- FROM missing.db\r\n"
      "FROM grabli.db /* JOIN nothing.db */ WHERE Model <> 'a;b' AND Keyyy = 1");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][0], "FROM other.db");
  EXPECT_EQ(got[0][2], "x'00ff'");
  auto cursor = open("SELECT PhoneName AS \"FROM x.db\" FROM grabli.db");
  // The alias keeps its full text, FROM included, as the column name.
  EXPECT_EQ(cursor->columns()[0].name, "FROM x.db");
}

TEST_F(DialectTest, SubqueriesJoinsAndCommonTableExpressionsNameTheirFiles) {
  ASSERT_EQ(exec("CREATE TABLE makers.db (Model VARCHAR(30), Country VARCHAR(20))"), code::ok)
      << errors();
  // Gives makers.db one row per distinct Model of grabli.db, so each join below matches every
  // grabli row once and the count equals total.
  ASSERT_EQ(exec("INSERT INTO makers.db SELECT DISTINCT Model, 'Nowhere' FROM grabli.db"), code::ok)
      << errors();
  const std::string expected = total;
  EXPECT_EQ(
      query("SELECT count(*) FROM grabli.db g JOIN makers.db m ON m.Model = g.Model").at(0).at(0),
      expected);
  // The bare name makers, the quoted "makers.db" inside a subquery and a table inside a WITH
  // clause must all reach the same file as the JOIN above.
  EXPECT_EQ(query("SELECT count(*) FROM grabli.db, makers USING (Model)").at(0).at(0), expected);
  EXPECT_EQ(query("SELECT count(*) FROM grabli.db WHERE Model IN (SELECT Model FROM \"makers.db\")")
                .at(0)
                .at(0),
            expected);
  EXPECT_EQ(
      query("WITH m AS (SELECT * FROM makers.db) SELECT count(*) FROM grabli JOIN m USING (Model)")
          .at(0)
          .at(0),
      expected);
  // The recursive name n is not a table file; the count of 5 below rests on the five rows M1 to M5
  // this adds.
  ASSERT_EQ(exec("INSERT INTO makers.db (Model) WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT "
                 "x + 1 FROM n "
                 "WHERE x < 5) SELECT 'M' || x FROM n"),
            code::ok)
      << errors();
  EXPECT_EQ(query("SELECT count(*) FROM makers.db WHERE Model LIKE 'M_'").at(0).at(0), "5");
}

TEST_F(DialectTest, StatementsThatReachBeyondTheTablesAreNotPermitted) {
  // Statements that reach other databases, the whole file, the schema or transactions are all
  // refused with notPermitted.
  for (const char* sql :
       {"ATTACH DATABASE '/tmp/x.db' AS x", "DETACH DATABASE main", "VACUUM INTO '/tmp/copy.db'",
        "VACUUM", "PRAGMA writable_schema = 1", "BEGIN", "COMMIT", "SAVEPOINT a",
        "CREATE VIEW v AS SELECT 1", "CREATE TEMP TABLE t (a)"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(exec(sql), code::notPermitted) << errors();
  }
  // An ATTACH that SQLite would run from inside another statement is refused by the authorizer.
  Code c = code::ok;
  // Only asks that opening this SELECT yields a code other than ok.
  open("SELECT load_extension('/tmp/nothing')", false, &c);
  EXPECT_NE(c, code::ok);
  // Also checks that the refused VACUUM INTO left no copy behind.
  EXPECT_FALSE(std::filesystem::exists("/tmp/copy.db"));
}

}  // namespace
}  // namespace enginetest
