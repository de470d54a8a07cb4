// Exact decimals on a directory alias: NUMERIC, DECIMAL and MONEY values divide, average and
// cast as decimals (a whole value is no integer), are rounded to their column's scale when
// written, half away from zero, and a value past the column's precision is refused.
#include <sqlite3.h>

#include <functional>

#include "support/engine_fixture.h"
#include "support/other_run.h"

namespace enginetest {
namespace {
using namespace engine;

// Every test starts from emp.db with three decimal columns. Row 1 holds only whole values (52000,
// 1500, 10), so the tests can show that a whole decimal still divides as a decimal. Row 2 holds a
// fractional salary, a NULL bonus and a pay of 1.00.
class DecimalsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // ASSERT inside the loop ends SetUp at the first statement that fails, and reports that
    // statement with the engine's errors.
    for (const char* sql :
         {"CREATE TABLE emp.db (id INTEGER, salary NUMERIC(10,2), bonus DECIMAL(6,2), pay MONEY)",
          "INSERT INTO emp.db VALUES (1, 52000, 1500, 10)",
          "INSERT INTO emp.db VALUES (2, 31000.75, NULL, 1.00)"})
      ASSERT_EQ(exec(sql), code::ok) << sql << "\n" << errors();
  }
  // Gives the first column of the first row as text, or "none" when there is no row or the row has
  // no columns, so an empty result fails the comparison instead of indexing past the end.
  std::string one(const std::string& sql) {
    const Rows r = query(sql);
    return r.empty() || r[0].empty() ? "none" : r[0][0];
  }
  // The engine's message texts, for a refusal's wording.
  std::string contexts() const {
    std::string out;
    ErrorEntry e;
    // Entries are numbered from 1, and errorEntry returning false ends the walk.
    for (int i = 1; eng.errorEntry(i, e); ++i) out += e.context + "\n";
    return out;
  }
};

TEST_F(DecimalsTest, DecimalValuesComputeAsDecimals) {
  struct Case {
    const char* sql;
    const char* expected;
  };
  // Traced values: 52000 / 12 = 4333.3333…, 1500 / 7 = 214.2857…, and 52000 / (52000 + 31000.75) ≈
  // 0.6265. Casts round half away from zero at the scale, so 2.675 gives 2.68, -2.675 gives -2.68
  // and 0.5 at scale 0 gives 1. The string '1.005' is read as a decimal first.
  const Case cases[] = {
      {"SELECT printf('%.4f', salary / 12) FROM emp WHERE id = 1", "4333.3333"},
      {"SELECT printf('%.2f', round(salary / 12, 2)) FROM emp WHERE id = 1", "4333.33"},
      {"SELECT printf('%.4f', CAST(100 AS DECIMAL(10,2)) / 3)", "33.3333"},
      {"SELECT printf('%.4f', CAST(100 AS NUMERIC) / 3)", "33.3333"},
      {"SELECT printf('%.2f', pay / 4) FROM emp WHERE id = 1", "2.50"},
      {"SELECT printf('%.2f', pay / 2) FROM emp WHERE id = 2", "0.50"},
      {"SELECT printf('%.4f', s) FROM (SELECT id, salary / SUM(salary) OVER () AS s FROM emp) "
       "WHERE id = 1",
       "0.6265"},
      {"SELECT printf('%.4f', bonus / 7) FROM emp WHERE id = 1", "214.2857"},
      {"SELECT 7 / 2", "3"},  // whole numbers still divide as whole numbers
      {"SELECT printf('%.2f', CAST(2.675 AS NUMERIC(5,2)))", "2.68"},
      {"SELECT printf('%.2f', CAST(-2.675 AS NUMERIC(5,2)))", "-2.68"},
      {"SELECT printf('%.2f', CAST('1.005' AS DECIMAL(4,2)))", "1.01"},
      {"SELECT printf('%.1f', CAST(0.5 AS NUMERIC(1)))", "1.0"},
      {"SELECT printf('%.3f', CAST(12.3456 AS NUMERIC(6,3)))", "12.346"},
      {"SELECT CAST(NULL AS NUMERIC(5,2)) IS NULL", "1"},
      {"SELECT id FROM emp WHERE salary = 31000.75", "2"},
  };
  // errors() is appended so a wrong result shows the engine's messages next to the statement.
  for (const Case& c : cases) EXPECT_EQ(one(c.sql), c.expected) << c.sql << "\n" << errors();
}

TEST_F(DecimalsTest, WrittenValuesAreRoundedToTheColumnsScale) {
  struct Case {
    const char* sql;
    const char* check;
    const char* expected;
  };
  // The cases share one table and run in order. Each check reads the row its write just touched.
  // Traced: 12345.678 at scale 2 gives 12345.68, 52000 / 3 gives 17333.33, 31000.75 / 1000 =
  // 31.00075 gives 31.00, and 999.994 gives 999.99, which still fits DECIMAL(6,2).
  const Case cases[] = {
      {"INSERT INTO emp.db (id, salary) VALUES (3, 12345.678)",
       "SELECT printf('%.3f', salary) FROM emp WHERE id = 3", "12345.680"},
      {"UPDATE emp.db SET salary = salary / 3 WHERE id = 1",
       "SELECT printf('%.3f', salary) FROM emp WHERE id = 1", "17333.330"},
      {"UPDATE emp.db SET bonus = 2.675 WHERE id = 2",
       "SELECT printf('%.3f', bonus) FROM emp WHERE id = 2", "2.680"},
      {"INSERT INTO emp.db (id, bonus) SELECT 4, salary / 1000 FROM emp WHERE id = 2",
       "SELECT printf('%.3f', bonus) FROM emp WHERE id = 4", "31.000"},
      {"UPDATE emp.db SET bonus = 999.994 WHERE id = 2",
       "SELECT printf('%.3f', bonus) FROM emp WHERE id = 2", "999.990"},
      // MONEY keeps cents
      {"UPDATE emp.db SET pay = 1.005 WHERE id = 2",
       "SELECT printf('%.3f', pay) FROM emp WHERE id = 2", "1.010"},
      {"INSERT INTO emp.db (id, pay) VALUES (5, -2.675)",
       "SELECT printf('%.3f', pay) FROM emp WHERE id = 5", "-2.680"},
  };
  for (const Case& c : cases) {
    // ASSERT, so a refused write stops the test before its check reads a stale value.
    ASSERT_EQ(exec(c.sql), code::ok) << c.sql << "\n" << errors();
    EXPECT_EQ(one(c.check), c.expected) << c.sql;
  }
}

TEST_F(DecimalsTest, AValuePastThePrecisionIsRefusedAndNothingIsWritten) {
  // DECIMAL(6,2) leaves four digits before the point. 12345.5 has five. 9999.995 rounds to
  // 10000.00 before the check. bonus * 1000 turns row 1's 1500 into 1500000.
  for (const char* sql : {"INSERT INTO emp.db (id, bonus) VALUES (5, 12345.5)",
                          "UPDATE emp.db SET bonus = 9999.995 WHERE id = 1",
                          "UPDATE emp.db SET bonus = bonus * 1000"}) {
    EXPECT_EQ(exec(sql), code::valueRefused) << sql;
    EXPECT_NE(contexts().find("numeric field overflow"), std::string::npos) << contexts();
  }
  // Row 2's NULL bonus would stay NULL under the multiplication, yet the whole statement is
  // refused, so both rows read as they were.
  EXPECT_EQ(query("SELECT id, bonus FROM emp ORDER BY id"), (Rows{{"1", "1500"}, {"2", "NULL"}}));
  // 1000 needs four integer digits where NUMERIC(5,2) allows three, 'abc' is no number, and the
  // last value has 18 digits.
  for (const char* sql : {"SELECT CAST(1000 AS NUMERIC(5,2))", "SELECT CAST('abc' AS NUMERIC)",
                          "SELECT CAST(123456789012345678 AS NUMERIC)"}) {
    std::unique_ptr<Cursor> c;
    Code code = code::ok;
    // Passing false and a code pointer lets the refusal come back as a code rather than a failed
    // open. Rows are fetched only from a cursor that opened with ok, in case the refusal arises
    // while reading.
    c = open(sql, false, &code);
    if (code == code::ok && c) rows(*c);
    EXPECT_EQ(code, code::valueRefused) << sql;
  }
}

TEST_F(DecimalsTest, APrecisionPastFifteenDigitsIsRefused) {
  // Sixteen digits is refused at parse time, with a message naming the 15-digit limit, while 15 is
  // accepted.
  EXPECT_EQ(exec("CREATE TABLE wide.db (a NUMERIC(16,2))"), code::syntaxError);
  EXPECT_NE(contexts().find("15 digits"), std::string::npos) << contexts();
  EXPECT_EQ(exec("CREATE TABLE wide.db (a NUMERIC(15,2))"), code::ok) << errors();
}

TEST_F(DecimalsTest, TheFileKeepsFloatsThatEveryToolReads) {
  // Salary is kept as a plain REAL, so an ordinary index on it is chosen by the planner.
  ASSERT_EQ(exec("CREATE INDEX emp_salary ON emp.db (salary)"), code::ok) << errors();
  std::string plan;
  for (const auto& row : query("EXPLAIN QUERY PLAN SELECT id FROM emp WHERE salary > 40000"))
    plan += row.back();
  EXPECT_NE(plan.find("INDEX emp_salary"), std::string::npos) << plan;
  // The engine's database is closed first, so SQLite alone reads the file.
  db.reset();
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file("emp.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT typeof(salary), salary / 12 FROM emp WHERE id = 1",
                               -1, &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "real");
  // Read without the engine, salary is "real" and divides as a float: 52000 / 12 ≈ 4333.3333.
  EXPECT_NEAR(sqlite3_column_double(s, 1), 4333.3333, 0.001);
  sqlite3_finalize(s);
  // No trigger or function of this program is left in the file.
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger'",
                               -1, &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 0);
  sqlite3_finalize(s);
  sqlite3_close(raw);
}

TEST_F(DecimalsTest, AnEditInTheGridIsRoundedAndReadBackRounded) {
  auto c = open("SELECT id, salary FROM emp.db ORDER BY id");
  ASSERT_TRUE(c->isLive());
  // The cursor is ordered by id, so sequence number 2 is the record with id 2.
  ASSERT_EQ(c->setToSeqNo(2), code::ok);
  Record r;
  ASSERT_EQ(c->lockRecord(r), code::ok) << errors();
  r[1] = 10.125;
  // The flags mark only the second field, salary, as written. 10.125 is stored as 10.13.
  ASSERT_EQ(c->modifyRecord(r, {false, true}), code::ok) << errors();
  EXPECT_EQ(one("SELECT printf('%.3f', salary) FROM emp WHERE id = 2"), "10.130");
}

// A file of another program (or one made before decimals were kept as floats) declares its
// decimals without REAL: a whole value is an integer there, yet it divides as a decimal, while
// a plain column stays editable and a comparison keeps its affinity.
TEST_F(DecimalsTest, WholeValuesOfOtherProgramsDecimalsDivideAsDecimals) {
  sqlite3* raw = nullptr;
  // The file is made by SQLite alone. NUMERIC and MONEY columns get numeric affinity there, so
  // 52000, 1, 31001 and 3 are stored as integers.
  ASSERT_EQ(sqlite3_open(file("old.db").c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TABLE old (id INTEGER, salary NUMERIC(10,2), price MONEY, qty INT);"
                         "INSERT INTO old VALUES (1, 52000, 1, 7); INSERT INTO old VALUES (2, 31001, 3, 2)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  struct Case {
    const char* sql;
    const char* expected;
  };
  // Traced: (52000 + 1) / 2 = 26000.5, (52000 + 31001) / 2 = 41500.5, 31001 / 83001 ≈ 0.3735 and
  // 12 / 3 = 4.0. The qty values (7 and max 7) are INT, so 7 / 2 stays 3. The text '52000' still
  // equals salary by the column's affinity, and a non-numeric text divided by 2 yields a number,
  // not NULL.
  const Case cases[] = {
      {"SELECT printf('%.2f', salary / 12) FROM old WHERE id = 1", "4333.33"},
      {"SELECT printf('%.2f', ROUND(o.salary / 12, 2)) FROM old.db o WHERE id = 1", "4333.33"},
      {"SELECT printf('%.1f', price / 2) FROM old WHERE id = 1", "0.5"},
      {"SELECT printf('%.1f', 3 * price / 2) FROM old WHERE id = 1", "1.5"},
      {"SELECT printf('%.1f', (salary + 1) / 2) FROM old WHERE id = 1", "26000.5"},
      {"SELECT printf('%.1f', SUM(salary) / COUNT(salary)) FROM old", "41500.5"},
      {"SELECT printf('%.4f', s) FROM (SELECT id, salary / SUM(salary) OVER () AS s FROM old) "
       "WHERE id = 2", "0.3735"},
      {"SELECT printf('%.1f', 12 / price) FROM old WHERE id = 2", "4.0"},
      {"SELECT qty / 2 FROM old WHERE id = 1", "3"},  // whole numbers divide as whole numbers
      {"SELECT printf('%.1f', (SELECT max(qty) FROM old) / 2)", "3.0"},
      {"SELECT id FROM old WHERE salary = '52000'", "1"},
      {"SELECT CASE WHEN salary = '52000' THEN 'так' END / 2 IS NULL FROM old WHERE id = 1", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(one(c.sql), c.expected) << c.sql << "\n" << errors();
  // Writing into the other program's file still rounds at the column's scale: 52000 / 3 is stored
  // as 17333.33.
  ASSERT_EQ(exec("UPDATE old.db SET salary = salary / 3 WHERE id = 1"), code::ok) << errors();
  EXPECT_EQ(one("SELECT printf('%.3f', salary) FROM old WHERE id = 1"), "17333.330");
  // The other program wrote more places than the column's scale: a copy made by CREATE TABLE
  // ... AS is rounded as any write is.
  ASSERT_EQ(sqlite3_open(file("old.db").c_str(), &raw), SQLITE_OK);
  // SQLite alone stores 12345.678 and 2.005 unrounded. The copy below brings them to 12345.68 and
  // 2.01.
  ASSERT_EQ(sqlite3_exec(raw, "INSERT INTO old VALUES (3, 12345.678, 2.005, 1)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  ASSERT_EQ(exec("CREATE TABLE copy.db AS SELECT id, salary, price FROM old WHERE id = 3"),
            code::ok) << errors();
  EXPECT_EQ(query("SELECT printf('%.3f', salary), printf('%.3f', price) FROM copy"),
            (Rows{{"12345.680", "2.010"}}));
  // The file keeps its declared types, for the tools that read it.
  sqlite3_stmt* s = nullptr;
  // old.db holds one table, so the first schema row is its definition, with the declared types
  // left as written.
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT sql FROM sqlite_schema", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)))
                .find("salary NUMERIC(10,2), price MONEY"),
            std::string::npos);
  sqlite3_finalize(s);
  sqlite3_close(raw);
}

TEST_F(DecimalsTest, ColumnsOfOtherProgramsAreRoundedAndTheirWholeValuesCastToDivide) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(file("old.db").c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TABLE old (salary DECIMAL(10,2)); INSERT INTO old VALUES (52000)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  // Such a column keeps a whole value as an integer: the standard cast makes it a decimal.
  EXPECT_EQ(one("SELECT printf('%.2f', CAST(salary AS NUMERIC(10,2)) / 12) FROM old"), "4333.33");
  // 1.005 is stored as 1.01 at the column's scale of 2.
  ASSERT_EQ(exec("UPDATE old.db SET salary = 1.005"), code::ok) << errors();
  EXPECT_EQ(one("SELECT printf('%.3f', salary) FROM old"), "1.010");
  // Adding and dropping columns still succeeds on a table whose column the engine rounds.
  ASSERT_EQ(exec("ALTER TABLE old.db ADD note VARCHAR(5)"), code::ok) << errors();
  ASSERT_EQ(exec("ALTER TABLE old.db DROP salary"), code::ok) << errors();
}

// The rounding reaches its table by its bare name: of two files whose tables share a name, the
// rounding of one never touches the other's records.
TEST_F(DecimalsTest, RoundingNeverReachesATableOfTheSameNameInAnotherFile) {
  for (const char* name : {"a.db", "b.db"}) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file(name).c_str(), &raw), SQLITE_OK);
    // Both files hold the value 1.555, unrounded, since the engine never wrote it.
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE data (d DECIMAL(5,2)); INSERT INTO data VALUES (1.555)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
  }
  EXPECT_EQ(one("SELECT printf('%.3f', d) FROM a"), "1.555");  // as its program wrote it
  // The write to b rounds only b's table, so a's 1.555 is untouched. a's own write below gives
  // 3.555 → 3.56.
  ASSERT_EQ(exec("UPDATE b.db SET d = 2.555"), code::ok) << errors();
  EXPECT_EQ(one("SELECT printf('%.3f', d) FROM a"), "1.555");
  ASSERT_EQ(exec("UPDATE a.db SET d = 3.555"), code::ok) << errors();
  EXPECT_EQ(one("SELECT printf('%.3f', d) FROM a"), "3.560");
}

// A table changed since its last statement, by this run, another run or another program, is
// rounded by its columns as they are now.
TEST_F(DecimalsTest, ATableChangedElsewhereIsRoundedByItsColumnsAsTheyAreNow) {
  // ASSERT inside the lambda ends only the lambda, so a failed raw change is reported and the case
  // goes on.
  auto byRaw = [&](const char* sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file("emp.db").c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(raw);
  };
  struct Case {
    const char* who;
    std::function<void()> change;
    const char* write;
    const char* check;
    const char* expected;
  };
  // The cases run on the same table in order, so each change stays in place for the later ones.
  // For example, bonus is already premium afterwards.
  const Case cases[] = {
      {"another run adds a column",
       [&] {
         OtherRun other(dataDir);
         // The other run adds a column at scale 1, so 1.25 becomes 1.3.
         ASSERT_EQ(other.exec("ALTER TABLE emp.db ADD extra NUMERIC(6,1)"), code::ok);
       },
       "UPDATE emp.db SET extra = 1.25 WHERE id = 1",
       "SELECT printf('%.2f', extra) FROM emp WHERE id = 1", "1.30"},
      {"another program renames a column",
       [&] { byRaw("ALTER TABLE emp RENAME COLUMN bonus TO premium"); },
       "UPDATE emp.db SET premium = 2.675 WHERE id = 2",
       "SELECT printf('%.3f', premium) FROM emp WHERE id = 2", "2.680"},
      {"another program narrows a column's scale",
       [&] {
         // The scale moves from 3 to 1 under the same name. 0.25 must then round to 0.3 rather
         // than keep 0.250 under the earlier scale.
         byRaw("ALTER TABLE emp ADD share DECIMAL(6,3)");
         byRaw("ALTER TABLE emp DROP COLUMN share");
         byRaw("ALTER TABLE emp ADD share DECIMAL(6,1)");
       },
       "UPDATE emp.db SET share = 0.25 WHERE id = 2",
       "SELECT printf('%.2f', share) FROM emp WHERE id = 2", "0.30"},
      {"this run adds a column",
       [&] { ASSERT_EQ(exec("ALTER TABLE emp.db ADD tip NUMERIC(4,2)"), code::ok); },
       "INSERT INTO emp.db (id, tip) VALUES (7, 1.005)",
       "SELECT printf('%.3f', tip) FROM emp WHERE id = 7", "1.010"},
  };
  for (const Case& c : cases) {
    // Names the case in any failure reported inside it or inside its change.
    SCOPED_TRACE(c.who);
    // A statement first, so the table's rounding is known before the change.
    ASSERT_EQ(exec("UPDATE emp.db SET salary = salary WHERE id = 1"), code::ok) << errors();
    c.change();
    ASSERT_EQ(exec(c.write), code::ok) << c.write << "\n" << errors();
    EXPECT_EQ(one(c.check), c.expected) << c.write;
  }
}

}  // namespace
}  // namespace enginetest
