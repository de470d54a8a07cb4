// Forms a SQL textbook teaches that SQLite itself lacks, through the query data set on real
// table files: quantified comparisons with the standard's NULL rules, BETWEEN SYMMETRIC,
// INTERSECT ALL and EXCEPT ALL as multisets, FETCH ... WITH TIES, the text functions counted in
// characters, and forms refused by name and place.
#include <gtest/gtest.h>

#include "data/Exceptions.h"
#include "support/ResultText.h"
#include "support/TempAlias.h"

namespace {

// Each test gets a fresh alias with t, where id 4 has a NULL v, and s, where 30 appears twice for
// the multiset cases.
class TextbookFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alias.exec("CREATE TABLE t.db (id INTEGER, v INTEGER, name VARCHAR(20))");
    alias.exec(
        "INSERT INTO t.db VALUES (1, 10, 'Олена'), (2, 20, 'Іван'), (3, 20, 'Ґанна'), "
        "(4, NULL, 'Яна')");
    alias.exec("CREATE TABLE s.db (w INTEGER)");
    alias.exec("INSERT INTO s.db VALUES (10), (20), (30), (30)");
  }

  // Opens without asking for a live result and renders every record through resultText.
  std::string rows(const std::string& sql) {
    auto q = alias.query(sql, false);
    q->Open();
    return testing_support::resultText(*q);
  }

  // Returns the message of the first EDatabaseError from Open(), or "no failure" when the query
  // opens.
  std::string failure(const std::string& sql) {
    try {
      alias.query(sql, false)->Open();
    } catch (const EDatabaseError& e) {
      return e.message();
    }
    return "no failure";
  }

  struct Case {
    const char* sql;
    const char* rows;
  };
  // A failing query becomes "failed: " plus its message, so it shows as a mismatch and the
  // remaining cases still run.
  void check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      std::string got;
      try {
        got = rows(c.sql);
      } catch (const EDatabaseError& e) {
        got = "failed: " + e.message();
      }
      EXPECT_EQ(got, c.rows) << c.sql;
    }
  }

  TempAlias alias;
};

// Worked case: v > ALL over {10} keeps ids 2 and 3, while id 4's NULL makes the comparison unknown
// and drops it; 50 > ALL over {10, 20, 20, NULL} is NULL because only the NULL is left undecided,
// but 15 > ALL is false because of 20.
TEST_F(TextbookFormsTest, QuantifiedComparisonsKeepTheStandardsNullRules) {
  check({
      {"SELECT id FROM t WHERE v > ALL (SELECT w FROM s WHERE w < 20) ORDER BY id", "2, 3"},
      // an empty set: ALL holds, ANY does not, whatever the value
      {"SELECT 5 > ALL (SELECT w FROM s WHERE w > 100), NULL > ALL (SELECT w FROM s WHERE w > "
       "100), 5 < ANY (SELECT w FROM s WHERE w > 100)",
       "1|1|0"},
      // a NULL among the values decides only what the others leave open
      {"SELECT 50 > ALL (SELECT v FROM t), 15 > ALL (SELECT v FROM t), 15 > ANY (SELECT v FROM "
       "t), 5 > ANY (SELECT v FROM t), 5 > SOME (SELECT w FROM s)",
       "-|0|1|-|0"},
      {"SELECT 20 = ALL (SELECT v FROM t WHERE v > 15), 20 = ALL (SELECT w FROM s), "
       "20 <> ANY (SELECT v FROM t WHERE v > 15), 10 <> ANY (SELECT w FROM s)",
       "1|0|0|1"},
      {"SELECT id FROM t WHERE v = ANY (SELECT w FROM s) ORDER BY id", "1, 2, 3"},
      {"SELECT 25 <> ALL (SELECT v FROM t), 25 <> ALL (SELECT w FROM s)", "-|1"},
      {"SELECT id FROM t WHERE v + 5 < ANY (SELECT w FROM s WHERE w <= 20) ORDER BY id", "1"},
      // correlated, and an aggregate of the outer query on the left
      {"SELECT name FROM t a WHERE a.v >= ALL (SELECT b.v FROM t b WHERE b.v IS NOT NULL AND "
       "b.id <> a.id) ORDER BY name",
       "Ґанна, Іван"},
      {"SELECT v FROM t GROUP BY v HAVING count(*) >= ALL (SELECT count(*) FROM t GROUP BY v)",
       "20"},
      // ANY and SOME may still name a column
      {"SELECT count(*) FROM (SELECT 5 AS some, 6 AS any) WHERE 5 = some AND any > 5", "1"},
  });
}

// v > ALL over {10} leaves ids 2 and 3, and BETWEEN SYMMETRIC 9 AND 3 means 3 to 9, so only id 3
// stays, on one table and still modifiable.
TEST_F(TextbookFormsTest, AFormInTheConditionOfOneTableKeepsTheResultLive) {
  auto q = alias.open(
      "SELECT id, v FROM t WHERE v > ALL (SELECT v FROM t WHERE id = 1) AND "
      "id BETWEEN SYMMETRIC 9 AND 3 ORDER BY id");
  EXPECT_TRUE(q->canModify());
  EXPECT_EQ(q->recordCount(), 1);
  EXPECT_EQ(q->fields().at(0)->asString(), "3");
}

// Multiset counts: s {10, 20, 30, 30} INTERSECT ALL t's v {10, 20, 20, NULL} keeps each value the
// lesser number of times, giving 10 and 20, while t EXCEPT ALL s removes one 20 and the 10,
// leaving NULL and one 20; WITH TIES at one row also keeps id 3, tied with id 2 on 20.
TEST_F(TextbookFormsTest, SymmetricRangesMultisetsAndTies) {
  alias.exec("CREATE VIEW big AS SELECT v FROM t WHERE v >= 20");
  alias.exec("CREATE VIEW top AS SELECT id FROM t ORDER BY v DESC NULLS LAST "
             "FETCH FIRST 1 ROW WITH TIES");
  check({
      {"SELECT id FROM t WHERE v BETWEEN SYMMETRIC 25 AND 15 ORDER BY id", "2, 3"},
      {"SELECT id FROM t WHERE v NOT BETWEEN SYMMETRIC 25 AND 15 + 0 AND id > 0 ORDER BY id",
       "1"},
      {"SELECT 5 BETWEEN SYMMETRIC 10 AND 1, 5 BETWEEN 10 AND 1, 5 BETWEEN ASYMMETRIC 1 AND 10, "
       "5 BETWEEN SYMMETRIC NULL AND 1",
       "1|0|1|-"},
      {"SELECT v FROM t GROUP BY v HAVING count(*) BETWEEN SYMMETRIC 3 AND 2", "20"},
      {"SELECT w FROM s INTERSECT ALL SELECT v FROM t ORDER BY 1", "10, 20"},
      {"SELECT v FROM t INTERSECT ALL SELECT v FROM t WHERE id > 1 ORDER BY v", "-, 20, 20"},
      {"SELECT w AS x FROM s EXCEPT ALL SELECT v FROM t ORDER BY x", "30, 30"},
      {"SELECT v FROM t EXCEPT ALL SELECT w FROM s ORDER BY v", "-, 20"},
      // views read by them, and a view of its own form
      {"SELECT v FROM big INTERSECT ALL SELECT w FROM s ORDER BY v", "20"},
      {"SELECT count(*) FROM top", "2"},
      {"SELECT name, v FROM t ORDER BY v DESC, id FETCH FIRST 1 ROW WITH TIES", "Іван|20"},
      {"SELECT id FROM t WHERE v IS NOT NULL ORDER BY v FETCH FIRST 2 ROWS WITH TIES",
       "1, 2, 3"},
      {"SELECT count(*) FROM (SELECT id FROM t ORDER BY v DESC NULLS LAST "
       "FETCH NEXT ROW WITH TIES)",
       "2"},
  });
  // The result's column takes its name from the first query's alias.
  auto q = alias.open("SELECT w AS x FROM s INTERSECT ALL SELECT v FROM t", false);
  EXPECT_EQ(q->fields().at(0)->fieldName(), "x");
}

// A negative length counts from the other end: LEFT('Україна', -2) drops the last 2 of 7
// characters, and RIGHT(..., -5) drops the first 5; OCTET_LENGTH counts 10 bytes of UTF-8 where
// CHAR_LENGTH counts 5 characters.
TEST_F(TextbookFormsTest, TextFunctionsCountCharacters) {
  check({
      {"SELECT CONCAT('Ки', NULL, 'їв', 3), CONCAT(NULL), concat(name, '!') FROM t WHERE id = 3",
       "Київ3||Ґанна!"},
      {"SELECT LEFT('Україна', 3), LEFT('Україна', -2), RIGHT('Україна', 3), RIGHT('Україна', -5),"
       " LEFT(NULL, 1)",
       "Укр|Украї|їна|на|-"},
      {"SELECT LPAD('ї', 4, 'аб'), RPAD('ї', 4), LPAD('Україна', 3), RPAD('ab', 5, ''), "
       "LPAD('x', -1)",
       "абаї|ї   |Укр|ab|"},
      {"SELECT OCTET_LENGTH('Ґанна'), OCTET_LENGTH('abc'), CHAR_LENGTH('Ґанна'), "
       "OCTET_LENGTH(NULL)",
       "10|3|5|-"},
      // LEFT and RIGHT as joins stay joins
      {"SELECT count(*) FROM t LEFT JOIN s ON s.w = t.v", "4"},
  });
}

TEST_F(TextbookFormsTest, FormsNotRunHereAreRefusedByNameAndPlace) {
  struct Refusal {
    const char* sql;
    const char* message;
  } cases[] = {
      {"SELECT id FROM t\nWHERE v > ALL (1, 2)",
       "> ALL without a subquery is not supported here (line 2, column 9)"},
      {"SELECT * FROM s INTERSECT ALL SELECT v FROM t",
       "INTERSECT ALL of SELECT * is not supported here (line 1, column 17)"},
      {"SELECT id FROM t FETCH FIRST 2 ROWS WITH TIES",
       "FETCH FIRST ... WITH TIES without ORDER BY is not supported here (line 1, column 37)"},
      {"SELECT count(*) FROM (SELECT w FROM s UNION ALL SELECT w FROM s EXCEPT ALL "
       "SELECT w FROM s)",
       "EXCEPT ALL among more than two queries is not supported here (line 1, column 65)"},
      {"SELECT id FROM t ORDER BY 1 FETCH FIRST 2 ROWS WITH TIES",
       "ordered by a column number is not supported here (line 1, column 27)"},
  };
  // Matched as a substring, so the message may carry more text around it.
  for (const Refusal& c : cases) {
    const std::string message = failure(c.sql);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.sql << ": " << message;
  }
}

}  // namespace
