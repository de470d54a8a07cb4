// Statements a learner copies from a SQL course, through the query data set on real table
// files: Unicode case rules, Ukrainian alphabetical order, and views (also as a second session
// sees them).
#include <gtest/gtest.h>

#include <functional>

#include "data/Exceptions.h"
#include "support/TempAlias.h"

namespace {

class SqlTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table is created under its file name, people.db, while most cases below call it plain
    // people, so both names have to reach the same table.
    alias.exec("CREATE TABLE people.db (Code INTEGER, Name VARCHAR(20), Born DATE)");
    // FileQualifiedIndexesAndSeveralAlterClauses drops this index by its qualified name and relies
    // on it existing here.
    alias.exec("CREATE INDEX indCode ON people.db (Code)");
    // Ґанна and Іван share the birth date 2011-05-01, so the date cases expect them as a pair; the
    // codes 7, 9, 10, 12, 31, 55, 100 give the paging cases their numbers, e.g. OFFSET 2 ROWS
    // FETCH NEXT 3 ROWS ONLY skips 7 and 9 and yields 10, 12, 31.
    alias.exec(
        "INSERT INTO people.db VALUES (100, 'Іван', '2011-05-01'), (9, 'Євген', '2010-01-02'), "
        "(10, 'Ґанна', '2011-05-01'), (55, 'Борис', '2009-12-31'), (7, 'Яна', '2012-03-04'), "
        "(31, 'Гліб', '2010-07-08'), (12, 'Олена', '2011-01-01')");
  }

  // Every record of a query's result, its values joined by "|", records by ", ".
  std::string rows(const std::string& sql, TSession* session = nullptr) {
    auto q = alias.query(sql, false);
    // Only the session name is set, so the query finds its database through that session;
    // AnotherSessionSeesViewsAtOnce uses this to read as a second session would.
    if (session) q->setSessionName(session->sessionName());
    q->Open();
    std::string out;
    // An empty result leaves out empty, so the caller compares against "".
    for (q->First(); !q->eof(); q->Next()) {
      if (!out.empty()) out += ", ";
      // Values of one record are joined with "|", e.g. Ґанна's SUBSTRING, POSITION and length
      // columns become "анн|на|3|5|1".
      for (size_t i = 0; i < q->fields().size(); ++i)
        out += (i ? "|" : "") + q->fields()[i]->asString();
    }
    return out;
  }

  // The message of the engine failure `sql` ends in, or "no failure".
  std::string failure(const std::string& sql, TSession* session = nullptr) {
    try {
      auto q = alias.query(sql, false);
      if (session) q->setSessionName(session->sessionName());
      q->Open();
    } catch (const ENoResultSet&) {
      return "no result";
    } catch (const EDatabaseError& e) {
      return e.message();
    }
    // Reached when Open produced a result, so a caller's find on this text fails its expectation.
    return "no failure";
  }

  // A fixture member, so it exists before SetUp creates the table and lasts until the test ends.
  TempAlias alias;
};

TEST_F(SqlTextTest, CaseRulesAndAlphabeticalOrderForEveryAlphabet) {
  struct Case {
    const char* sql;
    const char* rows;
  } cases[] = {
      {"SELECT UPPER('Олена'), LOWER('ҐАННА'), UPPER('straße'), LOWER('ΟΔΟΣ')",
       "ОЛЕНА|ґанна|STRASSE|οδος"},
      {"SELECT Name FROM people WHERE Name LIKE 'о%'", "Олена"},
      {"SELECT Name FROM people WHERE Name NOT LIKE '%А' ORDER BY Name",
       "Борис, Гліб, Євген, Іван"},
      {"SELECT 'Ґанна%' LIKE 'ґ_нна!%' ESCAPE '!', 'Ґанна' LIKE 'ґ_нна!%' ESCAPE '!'", "1|0"},
      {"SELECT 'ẞ' LIKE 'ß', 'ΣΟΦΙΑ' LIKE 'σοφια', 'ΣΟΦΙΑ' LIKE 'σοφία', like('і%', 'ІВАН')",
       "1|1|0|1"},
      {"SELECT Name FROM people WHERE Name = 'олена' COLLATE NOCASE", "Олена"},
      {"SELECT Name FROM people ORDER BY Name",
       "Борис, Гліб, Ґанна, Євген, Іван, Олена, Яна"},
      {"SELECT Name FROM people ORDER BY 1 DESC",
       "Яна, Олена, Іван, Євген, Ґанна, Гліб, Борис"},
      {"SELECT column1 FROM (VALUES ('Zebra'), ('Äpfel'), ('Apfel'), ('Ähre')) ORDER BY column1",
       "Ähre, Apfel, Äpfel, Zebra"},
      // an explicit collation wins; numbers keep their order
      {"SELECT Name FROM people ORDER BY Name COLLATE BINARY",
       "Євген, Іван, Борис, Гліб, Олена, Яна, Ґанна"},
      {"SELECT Code FROM people WHERE Code < 40 ORDER BY Code", "7, 9, 10, 12, 31"},
      {"SELECT p.Name FROM people p WHERE p.Code > 30 ORDER BY p.Name", "Борис, Гліб, Іван"},
  };
  // Streaming c.sql names the failing statement in the report.
  for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.rows) << c.sql;
}

TEST_F(SqlTextTest, StandardFormsGiveTheirStandardResults) {
  struct Case {
    const char* sql;
    const char* rows;
  } cases[] = {
      {"SELECT Name FROM people WHERE Born = CAST('2011-05-01' AS DATE) ORDER BY Name",
       "Ґанна, Іван"},
      {"SELECT Name FROM people WHERE Born = DATE '2011-05-01' ORDER BY Name", "Ґанна, Іван"},
      {"SELECT TIME '10:30:00', TIMESTAMP '2011-05-01 10:30:00', CAST('2011-05-01 10:30' AS TIME)",
       "10:30:00|2011-05-01 10:30:00|10:30:00"},
      {"SELECT EXTRACT(YEAR FROM Born), EXTRACT(MONTH FROM Born), EXTRACT(DAY FROM Born) "
       "FROM people WHERE Code = 7",
       "2012|3|4"},
      {"SELECT EXTRACT(HOUR FROM t), EXTRACT(MINUTE FROM t), EXTRACT(SECOND FROM t) "
       "FROM (SELECT TIMESTAMP '2011-05-01 10:30:15' AS t)",
       "10|30|15"},
      {"SELECT SUBSTRING(Name FROM 2 FOR 3), SUBSTRING(Name FROM 4), POSITION('н' IN Name), "
       "CHAR_LENGTH(Name), CHARACTER_LENGTH('ґ') FROM people WHERE Code = 10",
       "анн|на|3|5|1"},
      {"SELECT TRIM(LEADING '0' FROM '0070'), TRIM(TRAILING FROM '  x  ') || '|', "
       "TRIM('ж' FROM 'жжїжж'), TRIM(BOTH FROM '  y  ')",
       "70|  x||ї|y"},
      {"SELECT Name FROM people ORDER BY Code DESC FETCH FIRST 2 ROWS ONLY", "Іван, Борис"},
      {"SELECT Code FROM people ORDER BY Code OFFSET 2 ROWS FETCH NEXT 3 ROWS ONLY",
       "10, 12, 31"},
      {"SELECT Code FROM people ORDER BY Code OFFSET 5 ROWS", "55, 100"},
      {"SELECT Code FROM people ORDER BY Code FETCH FIRST ROW ONLY", "7"},
      {"SELECT people.db.Name FROM people.db WHERE \"people.db\".Code = 7", "Яна"},
      {"SELECT Name FROM 'people.db' WHERE Code IN (SELECT max(Code) FROM 'people')", "Іван"},
      // text that only looks like a form stays text
      {"SELECT 'FETCH FIRST 1 ROWS ONLY', 'CAST(x AS DATE)' FROM people WHERE Code = 7",
       "FETCH FIRST 1 ROWS ONLY|CAST(x AS DATE)"},
  };
  for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.rows) << c.sql;

  // The result columns take their kinds from the forms: CAST to DATE gives a date field and
  // EXTRACT a large integer, and all seven records come back.
  auto q = alias.open("SELECT CAST(Born AS DATE) AS d, EXTRACT(YEAR FROM Born) AS y FROM people");
  EXPECT_EQ(q->fieldByName("d")->dataType(), ftDate);
  EXPECT_EQ(q->fieldByName("y")->dataType(), ftLargeint);
  EXPECT_EQ(q->recordCount(), 7);
}

TEST_F(SqlTextTest, FileQualifiedIndexesAndSeveralAlterClauses) {
  // An index name can be qualified by its table file, plain or quoted; once both copies are
  // dropped, the third drop fails.
  alias.exec("DROP INDEX people.db.indCode");
  alias.exec("CREATE INDEX indCode ON people (Code)");
  alias.exec("DROP INDEX \"people.db\".indCode");
  EXPECT_NE(failure("DROP INDEX people.db.indCode").find("no such index"), std::string::npos);

  // Three clauses in one statement: the new fields go after the remaining ones and Born goes away.
  alias.exec("ALTER TABLE people.db ADD Note3 INTEGER, ADD Note4 VARCHAR(5), DROP Born");
  // Reopens the table on each call, so the names show its current structure.
  auto fields = [&] {
    auto q = alias.open("SELECT * FROM people WHERE Code = 7");
    std::string names;
    for (TField* f : q->fields()) names += f->fieldName() + " ";
    return names;
  };
  EXPECT_EQ(fields(), "Code Name Note3 Note4 ");
  // one clause failing undoes them all
  EXPECT_NE(failure("ALTER TABLE people.db ADD Note5 INTEGER, DROP Nope").find("Nope"),
            std::string::npos);
  // Note5 was not added, because the failing DROP undid the whole statement.
  EXPECT_EQ(fields(), "Code Name Note3 Note4 ");
}

TEST_F(SqlTextTest, ViewIsUsableWhereverATableIsAndReadOnly) {
  alias.exec("CREATE VIEW young AS SELECT Code, Name FROM people WHERE Born >= '2011-01-01'");
  // A view over a view with its column renamed: young holds the four born on or after 2011-01-01
  // (codes 100, 10, 7, 12), and Code < 50 keeps 10, 7 and 12, so youngest has three records.
  alias.exec("CREATE VIEW youngest (Who) AS SELECT Name FROM young WHERE Code < 50");
  struct Case {
    const char* sql;
    const char* rows;
  } cases[] = {
      {"SELECT Name FROM young ORDER BY Name", "Ґанна, Іван, Олена, Яна"},
      {"SELECT Who FROM youngest ORDER BY Who", "Ґанна, Олена, Яна"},
      {"SELECT y.Name, p.Born FROM young y JOIN people.db p ON p.Code = y.Code WHERE y.Code = 7",
       "Яна|2012-03-04"},
      {"SELECT count(*) FROM people WHERE Code IN (SELECT Code FROM young)", "4"},
      {"WITH w AS (SELECT Who FROM youngest) SELECT count(*) FROM w", "3"},
  };
  for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.rows) << c.sql;

  auto q = alias.open("SELECT * FROM young");
  EXPECT_FALSE(q->canModify());
  // The view's field keeps the kind of the table column it comes from.
  EXPECT_EQ(q->fieldByName("Code")->dataType(), ftInteger);  // the table column's kind
  q->Close();
  EXPECT_NE(failure("UPDATE young SET Name = 'x'").find("The view young cannot be changed."),
            std::string::npos);
  // A view is no table file, so its name with .db is looked up as a missing table.
  EXPECT_NE(failure("SELECT * FROM young.db").find("Table does not exist."), std::string::npos);
}

TEST_F(SqlTextTest, ViewErrors) {
  alias.exec("CREATE VIEW cheap AS SELECT Name FROM people");
  struct Case {
    const char* sql;
    const char* message;  // a part of the message
  } cases[] = {
      {"CREATE VIEW cheap AS SELECT 1", "A view is named cheap."},
      {"CREATE VIEW people AS SELECT 1", "Table already exists."},
      {"CREATE VIEW bad AS SELECT Nope FROM people", "no such column: Nope"},
      {"CREATE VIEW bad AS SELECT * FROM missing", "missing.db"},
      {"CREATE TABLE cheap (A INTEGER)", "A view is named cheap."},
      {"DROP VIEW nothing", "There is no view nothing."},
      {"CREATE VIEW \"../x\" AS SELECT 1", "Invalid table name"},
      {"CREATE TRIGGER t AFTER INSERT ON people BEGIN SELECT 1; END",
       "This kind of statement is not permitted here."},
  };
  // The streamed failure(c.sql) runs only when the expectation fails, and then it runs the
  // statement a second time.
  for (const Case& c : cases) EXPECT_NE(failure(c.sql).find(c.message), std::string::npos)
                                  << c.sql << ": " << failure(c.sql);
  // IF NOT EXISTS on a view name already taken runs without a failure and returns no result.
  EXPECT_EQ(failure("CREATE VIEW IF NOT EXISTS cheap AS SELECT 1"), "no result");

  // A view whose column or table is gone says so and names the view.
  alias.exec("CREATE VIEW born AS SELECT Name, Born FROM people");
  // Dropping Born leaves the view born pointing at a column that is gone; the message names both
  // the column and the view.
  alias.exec("ALTER TABLE people.db DROP Born");
  const std::string column = failure("SELECT Name FROM born WHERE Name > 'Б'");
  EXPECT_NE(column.find("no such column: Born"), std::string::npos) << column;
  EXPECT_NE(column.find("in the view born"), std::string::npos) << column;
  // Now cheap points at a missing table; the message names both the table file and the view.
  alias.exec("DROP TABLE people.db");
  const std::string message = failure("SELECT * FROM cheap");
  EXPECT_NE(message.find("people.db"), std::string::npos) << message;
  EXPECT_NE(message.find("cheap"), std::string::npos) << message;
  alias.exec("DROP VIEW cheap");
  EXPECT_EQ(failure("DROP VIEW IF EXISTS cheap"), "no result");
}

TEST_F(SqlTextTest, AnotherSessionSeesViewsAtOnce) {
  // A second session, made here and gone at the test's end; the view made through the default
  // session is visible to it at once, and so is the drop.
  TSession other("Other");
  alias.exec("CREATE VIEW cheap AS SELECT Name FROM people WHERE Code < 10");
  EXPECT_EQ(rows("SELECT Name FROM cheap ORDER BY Name", &other), "Євген, Яна");
  alias.exec("DROP VIEW cheap");
  EXPECT_NE(failure("SELECT * FROM cheap", &other).find("Table does not exist."),
            std::string::npos);
}

}  // namespace
