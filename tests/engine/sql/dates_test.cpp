// Date and time arithmetic as a learner writes it on a table file: dates moved by days and
// intervals, days between dates, intervals between timestamps in their standard text form,
// dates that do not exist refused as a DATE column refuses them, and the text and EXTRACT forms
// that go with them.
#include "support/engine_fixture.h"

namespace enginetest {
namespace {
using namespace engine;

// Each test starts from a staff table of three records: one with every date and time column set,
// one that left after almost four years, and one hired ten days before today. It also has a view
// that adds 30 days to the hire date, so the cases can read a derived date column.
class DatesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Any statement that fails stops the test with that statement and the engine's errors, so no
    // case runs against a partly built table.
    for (const char* s : {
             "CREATE TABLE staff.db (id INTEGER, name VARCHAR(20), hired DATE, left_on DATE, "
             "seen TIMESTAMP, starts TIME)",
             "INSERT INTO staff.db VALUES (1, 'Олена', '2024-01-31', NULL, "
             "'2024-02-29 23:30:00', '09:00:00')",
             "INSERT INTO staff.db VALUES (2, 'Іван', '2020-01-31', '2023-12-31', NULL, NULL)",
             "INSERT INTO staff.db (id, name, hired) VALUES (3, 'Ґанна', date('now', '-10 days'))",
             "CREATE VIEW later AS SELECT id, hired, hired + 30 AS d FROM staff.db",
         })
      ASSERT_EQ(exec(s), code::ok) << s << "\n" << errors();
  }
  // The records of a query, values joined by "|", records by ", ".
  std::string joined(const std::string& sql) {
    std::string out;
    for (const auto& row : query(sql)) {
      if (!out.empty()) out += ", ";
      // The separator goes before every value but the first, so a record of 2024-03-01 and a
      // missing value reads "2024-03-01|NULL", as the expected strings spell a NULL.
      for (std::size_t i = 0; i < row.size(); ++i) out += (i ? "|" : "") + row[i];
    }
    return out;
  }
};

// Each case compares the whole joined result, so a wrong value, an extra column or an extra record
// all fail it. For example, DATE '2024-01-31' + INTERVAL '1' MONTH lands on 2024-02-29, the last
// day of February in a leap year, and comes out as a timestamp at midnight. Likewise 2024-01-31
// minus 2020-01-31 gives 1461 days: four years with one leap day.
TEST_F(DatesTest, ArithmeticOnDatesTimestampsAndIntervalsGivesTheStandardAnswer) {
  struct Case {
    const char* sql;
    const char* rows;
  } cases[] = {
      {"SELECT DATE '2024-01-31' + 1, 1 + DATE '2024-12-31', DATE '2024-03-01' - 1",
       "2024-02-01|2025-01-01|2024-02-29"},
      {"SELECT DATE '2024-03-01' - DATE '2024-02-01'", "29"},
      {"SELECT hired + 30, left_on - hired FROM staff.db WHERE id < 3 ORDER BY id",
       "2024-03-01|NULL, 2020-03-01|1430"},
      {"SELECT s.hired - 1 FROM staff s JOIN staff t ON t.id = s.id WHERE s.id = 1",
       "2024-01-30"},
      {"SELECT TIMESTAMP '2024-01-01 12:00:00' - TIMESTAMP '2024-01-01 10:30:00', "
       "TIMESTAMP '2024-01-03 12:00:00' - TIMESTAMP '2024-01-02 10:00:00', "
       "TIMESTAMP '2024-01-01 10:00:00' - TIMESTAMP '2024-01-03 12:00:00'",
       "01:30:00|1 day 02:00:00|-2 days -02:00:00"},
      {"SELECT DATE '2024-01-31' + INTERVAL '1' MONTH, DATE '2024-01-31' + INTERVAL '1-2' YEAR "
       "TO MONTH, DATE '2024-03-31' - INTERVAL '1 month'",
       "2024-02-29 00:00:00|2025-03-31 00:00:00|2024-02-29 00:00:00"},
      {"SELECT seen + INTERVAL '1 day', seen - INTERVAL '3' DAY, seen + INTERVAL '1:30' HOUR TO "
       "MINUTE FROM staff.db WHERE id = 1",
       "2024-03-01 23:30:00|2024-02-26 23:30:00|2024-03-01 01:00:00"},
      {"SELECT INTERVAL '1 year', INTERVAL '90' MINUTE, INTERVAL '1 day' + INTERVAL '2' HOUR, "
       "INTERVAL '3 04:05:06' DAY TO SECOND",
       "1 year|01:30:00|1 day 02:00:00|3 days 04:05:06"},
      {"SELECT starts + INTERVAL '2' HOUR, TIME '23:30' + INTERVAL '1' HOUR, "
       "TIME '10:00' - TIME '08:30:00' FROM staff.db WHERE id = 1",
       "11:00:00|00:30:00|01:30:00"},
      {"SELECT name FROM staff.db WHERE hired > CURRENT_DATE - 365 ORDER BY id", "Ґанна"},
      {"SELECT count(*) FROM staff.db WHERE CURRENT_DATE - hired < 365", "1"},
      {"SELECT id FROM staff.db WHERE left_on IS NOT NULL AND left_on - hired > 1000", "2"},
      // intervals compare by length, not by their text
      {"SELECT INTERVAL '9' HOUR < INTERVAL '1' DAY, INTERVAL '1' MONTH > INTERVAL '29' DAY, "
       "INTERVAL '24' HOUR = INTERVAL '1 day', seen - TIMESTAMP '2024-02-29 00:00:00' >= "
       "INTERVAL '10' HOUR FROM staff.db WHERE id = 1",
       "1|1|1|1"},
      {"SELECT max(hired) - min(hired) FROM staff.db WHERE id < 3", "1461"},
      {"SELECT (hired + 1) - hired, hired + 2 * 3 FROM staff.db WHERE id = 1", "1|2024-02-06"},
      {"SELECT CAST('2024-3-5' AS DATE), DATE '2024-3-5', CAST('2024-03-05 10:00' AS DATE), "
       "CAST('2024-3-5 7:05' AS TIMESTAMP), CAST(NULL AS DATE)",
       "2024-03-05|2024-03-05|2024-03-05|2024-03-05 07:05:00|NULL"},
      {"SELECT EXTRACT(DOW FROM DATE '2024-03-03'), EXTRACT(DOW FROM hired), "
       "EXTRACT(QUARTER FROM hired), EXTRACT(QUARTER FROM DATE '2024-12-01') "
       "FROM staff.db WHERE id = 1",
       "0|3|1|4"},
      {"SELECT SUBSTRING('Україна' FROM -1 FOR 3), SUBSTRING('Україна' FROM 0), "
       "SUBSTRING('Україна' FROM 2 FOR 3), SUBSTRING('Україна' FROM 7 FOR 5), "
       "SUBSTRING('Україна' FROM 3 FOR 0), SUBSTRING('Україна', -1, 3)",
       "У|Україна|кра|а||У"},
      // a NULL operand gives NULL; text that only looks like a form stays text
      {"SELECT left_on + 1, 'DATE ''x'' + 1' FROM staff.db WHERE id = 1", "NULL|DATE 'x' + 1"},
      // a column of a view, a subquery or a common table expression is told by its value
      {"SELECT hired + 30, d + 1 FROM later WHERE id = 1", "2024-03-01|2024-03-02"},
      {"SELECT d - 1, d - h FROM (SELECT hired AS d, DATE '2024-01-01' AS h FROM staff.db) "
       "WHERE d < '2024-12-31' ORDER BY d",
       "2020-01-30|-1431, 2024-01-30|30"},
      {"WITH n AS (SELECT id AS k, 1.5 AS f, 'x' AS s FROM staff.db) "
       "SELECT k + 1, k - f, s + 1, k + 9223372036854775807 FROM n WHERE k = 1",
       "2|-0.5|1|9.22337e+18"},
      // numbers keep SQLite's own arithmetic
      {"SELECT 7 - 2 + 1, id + 1 FROM staff.db WHERE id = 1", "6|2"},
  };
  // Worked values: 10:00 on the 1st minus 12:00 on the 3rd gives -2 days -02:00:00, with both
  // parts signed. SUBSTRING FROM -1 FOR 3 covers positions -1, 0 and 1, of which only 1 exists,
  // hence "У". In the common table expression, 1 + 9223372036854775807 overflows a 64-bit integer,
  // so SQLite gives the real 9.22337e+18.
  for (const Case& c : cases) EXPECT_EQ(joined(c.sql), c.rows) << c.sql;
}

// The kinds follow the expressions, not a table column: a date plus days stays a Date, a date
// minus a date is a LargeInt count of days, and a timestamp plus an interval is a DateTime.
TEST_F(DatesTest, ADateResultShowsAsADateAndDaysBetweenAsAnInteger) {
  auto cursor = open("SELECT hired + 1 AS next, left_on - hired AS days, "
                     "seen + INTERVAL '1' DAY later FROM staff.db",
                     false);
  const auto& cols = cursor->columns();
  EXPECT_EQ(cols[0].kind, FieldKind::Date);
  EXPECT_EQ(cols[1].kind, FieldKind::LargeInt);
  EXPECT_EQ(cols[2].kind, FieldKind::DateTime);
}

// A literal refused before running is placed at its opening quote. For example, 12 in "SELECT DATE
// '2024-02-30'" is the quote after "SELECT DATE ". An unsupported form is placed at its operator,
// sign or unit: 25 is the "+" in "SELECT DATE '2024-01-01' + DATE", and 40 is MONTH in the MONTH
// TO DAY case.
TEST_F(DatesTest, DatesThatDoNotExistAndUnsupportedFormsAreRefusedByNameAndPlace) {
  struct Case {
    std::string sql;
    Code code;
    std::string context;  // the first entry's start
    int offset;           // -1: a value refused while the statement runs
  } cases[] = {
      {"SELECT DATE '2024-02-30'", code::valueRefused, "Not a valid date: '2024-02-30'", 12},
      {"SELECT 1 FROM staff.db\nWHERE hired = TIMESTAMP '2024-01-01 25:00:00'",
       code::valueRefused, "Not a valid timestamp", 47},
      {"SELECT INTERVAL '1 fortnight'", code::valueRefused, "Not a valid interval", 16},
      {"SELECT CAST('2023-02-31' AS DATE)", code::valueRefused,
       "Not a valid date: '2023-02-31'", -1},
      {"SELECT EXTRACT(DAY FROM CAST(name AS DATE)) FROM staff.db", code::valueRefused,
       "Not a valid date: 'Олена'", -1},
      {"INSERT INTO staff.db (id, hired) VALUES (9, '2024-02-30')", code::valueRefused,
       "CHECK constraint failed: hired", -1},
      {"SELECT DATE '2024-01-01' + DATE '2024-01-02'", code::syntaxError,
       "DATE + DATE is not supported here", 25},
      {"SELECT id FROM staff.db\nWHERE seen + 1 > seen", code::syntaxError,
       "TIMESTAMP + a number is not supported here", 35},
      {"SELECT hired + INTERVAL '1' WEEK FROM staff.db", code::syntaxError,
       "INTERVAL ... WEEK is not supported here", 28},
      {"SELECT INTERVAL 3 DAY", code::syntaxError, "INTERVAL with a number not in quotes", 7},
      {"SELECT hired - -DATE '2024-01-01' FROM staff.db", code::syntaxError,
       "A sign before DATE is not supported here", 15},
      {"SELECT DATE '2024-01-01' + INTERVAL '1' MONTH TO DAY", code::syntaxError,
       "INTERVAL ... MONTH TO DAY is not supported here", 40},
      {"SELECT SUBSTRING('abc' FROM 1 FOR -1)", code::valueRefused,
       "A substring's length cannot be negative", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Code got = code::ok;
    open(c.sql, false, &got);
    EXPECT_EQ(got, c.code) << errors();
    ErrorEntry e;
    ASSERT_TRUE(eng.errorEntry(1, e));
    // rfind from position 0 can only match at the start, so this checks that the context begins
    // with the expected text and lets anything follow it.
    EXPECT_EQ(e.context.rfind(c.context, 0), 0u) << e.context;
    // Only places known before the statement runs are compared; the runtime refusals carry no
    // offset worth checking.
    if (c.offset >= 0) {
      EXPECT_EQ(e.offset, c.offset) << e.context;
    }
  }
  // The INSERT of 2024-02-30 was stopped by the column's CHECK, so the table still holds its three
  // records after all the refused cases.
  EXPECT_EQ(joined("SELECT count(*) FROM staff.db"), "3");
}

}  // namespace
}  // namespace enginetest
