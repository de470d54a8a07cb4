// The text rules leave table files as every SQLite tool reads them: a file made by the plain
// sqlite3 tool, with an index declared COLLATE NOCASE, an index on upper() and a CHECK with
// LIKE, takes Ukrainian rows through this engine and still passes the tool's integrity check,
// and a table this engine makes orders in the tool without any function of ours.
#include <cstdio>
#include <cstdlib>

#include "common/ChildProcess.h"
#include "support/engine_fixture.h"

namespace enginetest {
namespace {
using namespace engine;

using testing_support::sqliteTool;

class TextFilesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (sqliteTool(file("probe.db"), "SELECT 1") == "no tool") {
      if (std::getenv("CI")) FAIL() << "the sqlite3 tool is missing";
      GTEST_SKIP() << "no sqlite3 tool";
    }
    std::remove(file("probe.db").c_str());
  }
};

TEST_F(TextFilesTest, AFileOfTheToolStaysSoundForTheTool) {
  const std::string people = file("people.db");
  ASSERT_EQ(sqliteTool(people,
                       "CREATE TABLE people (Name TEXT COLLATE NOCASE CHECK (Name NOT LIKE "
                       "'x%'), Code INTEGER);"
                       "CREATE INDEX byName ON people (Name);"
                       "CREATE INDEX byUpper ON people (upper(Name));"
                       "INSERT INTO people VALUES ('Яна', 1), ('борис', 2), ('Борис', 3);"),
            "");
  for (const char* sql : {"INSERT INTO people VALUES ('олена', 4), ('ОЛЕНА', 5), ('Ґанна', 6)",
                          "UPDATE people SET Name = UPPER(Name) WHERE Code = 6",
                          "UPDATE people SET Name = LOWER(Name) WHERE Name LIKE 'я%'"})
    ASSERT_EQ(exec(sql), code::ok) << sql << ": " << errors();
  // The statement's own NOCASE is the Unicode one; the column's own stays SQLite's.
  EXPECT_EQ(query("SELECT Code FROM people WHERE Name = 'борис' COLLATE NOCASE ORDER BY Code"),
            (Rows{{"2"}, {"3"}}));
  EXPECT_EQ(query("SELECT Code FROM people WHERE Name = 'олена'"), (Rows{{"4"}}));
  EXPECT_EQ(query("SELECT Name FROM people WHERE Name LIKE 'ОЛ%' ORDER BY Code"),
            (Rows{{"олена"}, {"ОЛЕНА"}}));
  EXPECT_EQ(query("SELECT Name FROM people ORDER BY Name, Code"),
            (Rows{{"борис"}, {"Борис"}, {"ҐАННА"}, {"олена"}, {"ОЛЕНА"}, {"яна"}}));
  EXPECT_EQ(query("SELECT count(*) FROM people WHERE Name > 'б' AND upper(Name) = 'ЯНА'"),
            (Rows{{"1"}}));
  db.reset();  // the file is closed before the tool reads it

  EXPECT_EQ(sqliteTool(people, "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(sqliteTool(people, "SELECT Code FROM people WHERE Name = 'яна'"), "1\n");
}

TEST_F(TextFilesTest, ATableOfThisEngineOrdersInTheTool) {
  ASSERT_EQ(exec("CREATE TABLE names.db (Name VARCHAR(20) COLLATE NOCASE, Code INTEGER)"),
            code::ok)
      << errors();
  ASSERT_EQ(exec("CREATE INDEX byName ON names.db (Name)"), code::ok) << errors();
  ASSERT_EQ(exec("INSERT INTO names.db VALUES ('Іван', 1), ('Євген', 2), ('Борис', 3), "
                 "('abc', 4), ('ABD', 5)"),
            code::ok)
      << errors();
  // Ukrainian order puts Cyrillic before Latin letters
  EXPECT_EQ(query("SELECT Code FROM names ORDER BY Name"),
            (Rows{{"3"}, {"2"}, {"1"}, {"4"}, {"5"}}));
  db.reset();
  EXPECT_EQ(sqliteTool(file("names.db"), "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(sqliteTool(file("names.db"), "SELECT Code FROM names ORDER BY Name"),
            "4\n5\n2\n1\n3\n");
}

// Text is ordered alphabetically in ORDER BY, but a column of numbers gets no collation, so an
// index on it still gives the order and no open of a large table sorts it whole.
TEST_F(EngineTest, AnIndexedNumberColumnOrdersWithoutASort) {
  ASSERT_EQ(exec("CREATE TABLE nums.db (Code INTEGER, Price MONEY, Name VARCHAR(9))"), code::ok);
  for (const char* sql : {"CREATE INDEX byCode ON nums (Code)", "CREATE INDEX byPrice ON nums (Price)",
                          "CREATE INDEX byName ON nums (Name)"})
    ASSERT_EQ(exec(sql), code::ok) << errors();
  auto sorts = [&](const std::string& order) {
    std::string plan;
    for (const auto& row : query("EXPLAIN QUERY PLAN SELECT * FROM nums ORDER BY " + order))
      plan += row.back() + "; ";
    return plan.find("TEMP B-TREE") != std::string::npos;
  };
  EXPECT_FALSE(sorts("Code"));
  EXPECT_FALSE(sorts("nums.Price DESC"));
  EXPECT_TRUE(sorts("Name"));  // alphabetical, not the index's byte order
  EXPECT_FALSE(sorts("Name COLLATE BINARY"));
}

}  // namespace
}  // namespace enginetest
