// The local dialect as a user meets it: the forms of a table name, names that would leave the
// database directory, text after a ";", and table names inside strings, quoted names and
// comments, which are never touched.
#include <cstring>
#include <filesystem>

#include "support/engine_fixture.h"

namespace enginetest {
namespace {
using namespace engine;

// Every test works on the sample table seedSample creates. Its record count is kept as text, so
// later checks can compare it directly with a query's first value.
class DialectTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    seedSample();
    // The count is taken once, before any statement of the test runs. Comparing with it afterwards
    // shows whether a refused statement deleted or added records.
    total = query("SELECT count(*) FROM grabli.db").at(0).at(0);
  }
  std::string total;
};

// Double quotes, brackets, backticks, any letter case and a missing ".db" all name one file, so
// each form must count the same records as total.
TEST_F(DialectTest, EveryFormOfATableNameMeansTheSameFile) {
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
  // An empty outside.db is made in the temporary directory, so a name reaching it would find a
  // real file. The file-size check at the end shows it stayed at zero bytes.
  writeFile(tmp.path + "/outside.db", "");
  for (const char* name : {"\"../outside.db\"", "\"../outside\"", "\"/etc/passwd\"",
                           "\"data/grabli.db\"", "\"..\\\\outside.db\"", "\".hidden.db\"",
                           "\"C:grabli.db\"", "\"..\"", "main.grabli", "grabli.db.db"}) {
    SCOPED_TRACE(name);
    // Both a DELETE and a CREATE TABLE are tried, so each name is checked whether the table must
    // already exist or is about to be made.
    EXPECT_EQ(exec(std::string("DELETE FROM ") + name), code::tableNameRefused) << errors();
    EXPECT_EQ(exec(std::string("CREATE TABLE ") + name + " (a INTEGER)"), code::tableNameRefused);
  }
  EXPECT_EQ(query("SELECT count(*) FROM grabli.db").at(0).at(0), total);
  EXPECT_EQ(std::filesystem::file_size(tmp.path + "/outside.db"), 0u);
}

// A table in parentheses is checked like a bare one, and a name may hold no invisible or
// control character (a bidirectional override makes "gpj.db" look like another name).
TEST_F(DialectTest, NamesInParenthesesAndInvisibleCharactersAreChecked) {
  // Each statement either reaches SQLite's own schema tables through parentheses, or names a table
  // or view with a character that draws nothing or changes how the text around it is shown.
  for (const char* sql :
       {"SELECT * FROM (main.sqlite_master)", "SELECT * FROM ((temp.sqlite_master))",
        "SELECT * FROM grabli.db JOIN (main.sqlite_master) ON 1",
        "SELECT * FROM grabli.db, (temp.sqlite_master)",
        "SELECT * FROM grabli.db WHERE 1 IN (SELECT 1 FROM (main.sqlite_master))",
        "CREATE TABLE \"evil\u202Egpj.db\" (a INTEGER)",
        "CREATE TABLE \"zero\u200Bwidth\" (a INTEGER)",
        "CREATE TABLE \"isolate\u2066x\" (a INTEGER)",
        "CREATE TABLE \"c1\u0085control\" (a INTEGER)",
        "CREATE VIEW \"v\u202Ew\" AS SELECT 1 FROM grabli.db"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(exec(sql), code::tableNameRefused) << errors();
  }
  // The data directory still holds only grabli.db, so none of the refused CREATE statements left a
  // file. The one accepted CREATE comes after this count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dataDir),
                          std::filesystem::directory_iterator()),
            1)
      << "only grabli.db";
  // Parentheses around a table itself, and letters of every script, still do.
  EXPECT_EQ(query("SELECT count(*) FROM (grabli.db)").at(0).at(0), total);
  EXPECT_EQ(query("SELECT count(*) FROM ((grabli))").at(0).at(0), total);
  EXPECT_EQ(query("SELECT count(*) FROM (SELECT * FROM grabli.db)").at(0).at(0), total);
  // A name in Cyrillic and Japanese letters is accepted, so the check refuses invisible and
  // control characters, not letters outside Latin.
  EXPECT_EQ(exec("CREATE TABLE \"Оцінки_日本.db\" (a INTEGER)"), code::ok) << errors();
}

TEST_F(DialectTest, TextAfterTheSemicolonIsRefusedAndNothingRuns) {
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
  // In the first four cases a statement follows the ";", and none of them may run, not even the
  // part before it. Only a comment or blank lines after the ";" are accepted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(exec(c.sql), c.expected) << errors();
  }
  // No record has Price 1, so the UPDATE before the ";" did not run. The unchanged count shows
  // that neither DELETE ran either.
  EXPECT_EQ(query("SELECT count(*) FROM grabli.db WHERE Price = 1").at(0).at(0), "0");
  EXPECT_EQ(query("SELECT count(*) FROM grabli.db").at(0).at(0), total);
  // Neither CREATE TABLE made its file, though each stood before the ";".
  EXPECT_FALSE(std::filesystem::exists(file("t1.db")));
  EXPECT_FALSE(std::filesystem::exists(file("t2.db")));
}

TEST_F(DialectTest, TableNamesInsideStringsQuotedNamesAndCommentsStayAsWritten) {
  // Table-like names appear in a string, a quoted alias, a line comment and a block comment, and a
  // ";" sits inside a string. The statement must still read only grabli.db and not see trailing
  // text.
  const Rows got = query(
      "SELECT 'FROM other.db', \"PhoneName\" AS \"FROM x.db\", x'00ff' -- FROM missing.db\r\n"
      "FROM grabli.db /* JOIN nothing.db */ WHERE Model <> 'a;b' AND Keyyy = 1");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][0], "FROM other.db");
  EXPECT_EQ(got[0][2], "x'00ff'");
  auto cursor = open("SELECT PhoneName AS \"FROM x.db\" FROM grabli.db");
  // A quoted alias holding "FROM x.db" stays the column's name, exactly as written.
  EXPECT_EQ(cursor->columns()[0].name, "FROM x.db");
}

TEST_F(DialectTest, SubqueriesJoinsAndCommonTableExpressionsNameTheirFiles) {
  // makers.db gets one record for each distinct Model of grabli.db. A join on Model therefore
  // matches each grabli record once, and every count below equals total.
  ASSERT_EQ(exec("CREATE TABLE makers.db (Model VARCHAR(30), Country VARCHAR(20))"), code::ok)
      << errors();
  ASSERT_EQ(exec("INSERT INTO makers.db SELECT DISTINCT Model, 'Nowhere' FROM grabli.db"), code::ok)
      << errors();
  const std::string expected = total;
  EXPECT_EQ(
      query("SELECT count(*) FROM grabli.db g JOIN makers.db m ON m.Model = g.Model").at(0).at(0),
      expected);
  // A bare "makers" in a comma join, a quoted "makers.db" in a subquery and a bare "grabli" beside
  // a common table expression all resolve to their files. The expression's own name "m" is left as
  // it is.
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
  // The recursive expression n counts 1 to 5, so the INSERT adds M1 to M5 with no Country, and n
  // is not taken as a table file.
  ASSERT_EQ(exec("INSERT INTO makers.db (Model) WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT "
                 "x + 1 FROM n "
                 "WHERE x < 5) SELECT 'M' || x FROM n"),
            code::ok)
      << errors();
  EXPECT_EQ(query("SELECT count(*) FROM makers.db WHERE Model LIKE 'M_'").at(0).at(0), "5");
}

TEST_F(DialectTest, StatementsThatReachBeyondTheTablesAreNotPermitted) {
  // These statements reach other database files, the schema or transaction control, or make
  // temporary objects. Each must come back as notPermitted, not as some other failure.
  for (const char* sql :
       {"ATTACH DATABASE '/tmp/x.db' AS x", "DETACH DATABASE main", "VACUUM INTO '/tmp/copy.db'",
        "VACUUM", "PRAGMA writable_schema = 1", "BEGIN", "COMMIT", "SAVEPOINT a",
        "CREATE TEMP VIEW v AS SELECT 1", "CREATE TEMP TABLE t (a)"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(exec(sql), code::notPermitted) << errors();
  }
  // PRAGMA in the form of a table function, and a function that hands out a code address.
  for (const char* sql : {"SELECT * FROM pragma_table_info('grabli')",
                          "SELECT name FROM grabli.db, \"PRAGMA_DATABASE_LIST\"()",
                          "SELECT 1 FROM grabli.db WHERE 'x' IN main.pragma_function_list()",
                          "SELECT hex(fts3_tokenizer('simple'))"}) {
    SCOPED_TRACE(sql);
    Code c = code::ok;
    open(sql, false, &c);
    EXPECT_EQ(c, code::notPermitted) << errors();
  }
  // An ATTACH that SQLite would run from inside another statement is refused by the authorizer.
  Code c = code::ok;
  open("SELECT load_extension('/tmp/nothing')", false, &c);
  // Here any failing code is enough.
  EXPECT_NE(c, code::ok);
  // No copy file exists, so the VACUUM INTO above wrote nothing.
  EXPECT_FALSE(std::filesystem::exists("/tmp/copy.db"));
}

// Where a statement fails, in the text the user wrote: the entry's place in characters and its
// line and column, also when table and type names were rewritten before the fault.
TEST_F(DialectTest, AFaultIsPlacedAtItsLineAndColumnInTheUsersText) {
  ASSERT_EQ(exec("CREATE INDEX ByModel ON grabli.db (Model)"), code::ok) << errors();
  struct Case {
    std::string sql;
    Code code;
    std::string context;  // the first entry's, exactly
    // The offset counts characters from 0 in the text as written, and the length is a span in
    // characters. Line and column in the context count from 1.
    int offset, length;
  } cases[] = {
      {"SELECT * FROM grabli.db WHERE Prise > 1", code::syntaxError,
       "no such column: Prise (line 1, column 31)", 30, 5},
      {"SELECT Keyyy,\r\n  Model, * FORM grabli.db", code::syntaxError,
       "near \"FORM\": syntax error (line 2, column 12)", 26, 4},
      {"SELECT Model\nFROM grabli.db\nWHERE Price > 1 AND Colour = 'red'", code::syntaxError,
       "no such column: Colour (line 3, column 21)", 48, 6},
      {"SELECT 'Привіт, світе', Colour FROM grabli.db", code::syntaxError,
       "no such column: Colour (line 1, column 25)", 24, 6},
      {"-- ціни\nSELECT * FROM grabli.db g JOIN grabli.db h ON g.Keyyy = h.Nope", code::syntaxError,
       "no such column: h.Nope (line 2, column 57)", 64, 6},
      {"SELECT * FROM grabli.db WHERE", code::syntaxError, "incomplete input (line 1, column 30)",
       29, 0},
      {"SELECT *\nFROM nosuch.db", code::tableNotFound, "nosuch.db (line 2, column 6)", 14, 9},
      {"SELECT * FROM grabli.db, \"Відгуки\"", code::tableNotFound,
       "Відгуки.db (line 1, column 26)", 25, 9},
      {"SELECT * FROM \"../outside.db\"", code::tableNameRefused,
       "../outside.db (line 1, column 15)", 14, 15},
      {"CREATE TABLE t1.db (a INTEGER,\n  b WEIRD)", code::syntaxError,
       "Unknown field type: WEIRD (line 2, column 5)", 35, 5},
      {"CREATE TABLE t2.db (a VARCHAR(10), b MONEY NOT NOLL)", code::syntaxError,
       "near \"NOLL\": syntax error (line 1, column 48)", 47, 4},
      {"  PRAGMA writable_schema = 1", code::notPermitted, "PRAGMA (line 1, column 3)", 2, 6},
      {"DELETE FROM grabli.db;\r\nDROP TABLE grabli.db", code::trailingText,
       "DROP TABLE grabli.db (line 2, column 1)", 24, 4},
      {"SELECT 'open FROM grabli.db", code::syntaxError,
       "unrecognized token: 'open FROM grabli.db (line 1, column 8)", 7, 20},
      {"DROP INDEX\n  NoSuchIndex", code::syntaxError,
       "no such index: NoSuchIndex (line 2, column 3)", 13, 11},
      // a FROM inside a function's parentheses names no table; a fault inside a standard
      // form, rewritten for SQLite, keeps its place in the text as written
      {"SELECT EXTRACT(YEAR FROM Born) FROM grabli.db", code::syntaxError,
       "no such column: Born (line 1, column 26)", 25, 4},
      {"SELECT Model FROM grabli.db\nORDER BY SUBSTRING(Mdl FROM 2) FETCH FIRST 2 ROWS ONLY",
       code::syntaxError, "no such column: Mdl (line 2, column 20)", 47, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(exec(c.sql), c.code) << errors();
    ErrorEntry e;
    ASSERT_TRUE(eng.errorEntry(1, e));
    EXPECT_EQ(e.context, c.context);
    // Offsets count characters, not bytes. In the 'Привіт, світе' case, Colour is at character 24;
    // in UTF-8 bytes it would be at 35, since each Cyrillic letter takes two bytes.
    EXPECT_EQ(e.offset, c.offset);
    // A missing table is spanned as written, quotes included. "Відгуки" is 7 letters and 2 quotes,
    // so its length is 9, though the context names Відгуки.db. Incomplete input has length 0 at
    // offset 29, the end of the text.
    EXPECT_EQ(e.length, c.length);
  }
  // A parameter that nothing gives a value is refused when the statement runs, named and
  // placed, rather than read as NULL into an empty result.
  for (const char* marker : {"?", "?2", "@p", "$p", ":p"}) {
    const std::string sql = std::string("SELECT * FROM grabli.db\nWHERE Price > ") + marker;
    SCOPED_TRACE(sql);
    Code c = code::ok;
    open(sql, true, &c);
    EXPECT_EQ(c, code::parameterUnbound) << errors();
    ErrorEntry e;
    ASSERT_TRUE(eng.errorEntry(1, e));
    EXPECT_EQ(e.context, std::string("Parameter ") + marker + " (line 2, column 15)");
    // Offset 38 is where the marker starts: "SELECT * FROM grabli.db" is 23 characters, the "\n"
    // makes 24, and "WHERE Price > " adds 14. The column is 38 - 24 + 1 = 15.
    EXPECT_EQ(e.offset, 38);
    EXPECT_EQ(e.length, static_cast<int>(strlen(marker)));
  }
  // An UPDATE with an unbound parameter fails too, and the next count shows it set no Price to
  // NULL.
  EXPECT_EQ(exec("UPDATE grabli.db SET Price = ? WHERE Keyyy = 1"), code::parameterUnbound);
  EXPECT_EQ(query("SELECT count(*) FROM grabli.db WHERE Price IS NULL").at(0).at(0), "0");

  // A failure that points at no place says so.
  ASSERT_EQ(exec("INSERT INTO grabli.db (Keyyy) VALUES (1, 2)"), code::syntaxError);
  ErrorEntry e;
  ASSERT_TRUE(eng.errorEntry(1, e));
  EXPECT_EQ(e.offset, -1) << e.context;
}

TEST_F(DialectTest, ANulCharacterIsRefusedAtItsPlaceAndNothingRuns) {
  using namespace std::string_literals;
  // The s suffix makes std::string literals, which keep the NUL and everything after it; a plain
  // const char* would end the text at the NUL.
  const struct {
    std::string sql;
    int offset;  // in characters
    std::string place;
  } cases[] = {
      // SQLite would stop reading at the NUL: without the WHERE every record goes.
      {"DELETE FROM grabli.db -- note\0\r\nWHERE Keyyy = 1\r\n"s, 29, "(line 1, column 30)"},
      {"UPDATE grabli.db SET Model = 'Київ\0' WHERE Keyyy = 1"s, 34, "(line 1, column 35)"},
      {"SELECT *\r\nFROM grabli.db\n\0"s, 25, "(line 3, column 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(exec(c.sql), code::syntaxError) << errors();
    ErrorEntry e;
    ASSERT_TRUE(eng.errorEntry(1, e));
    EXPECT_EQ(e.offset, c.offset);
    EXPECT_EQ(e.length, 1);
    EXPECT_EQ(e.context,
              "The statement holds a NUL character (code 0), which cannot stand in SQL text. " +
                  c.place);
  }
  // Nothing ran: the count is unchanged, and no Model begins with Київ.
  EXPECT_EQ(query("SELECT count(*) FROM grabli.db").at(0).at(0), total);
  EXPECT_EQ(query("SELECT count(*) FROM grabli.db WHERE Model LIKE 'Київ%'").at(0).at(0), "0");
}

}  // namespace
}  // namespace enginetest
