// The runner itself on a small script: it must count what agrees as passed and find every
// kind of disagreement, so a green conformance run means something.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/TempAliases.h"
#include "support/Runner.h"
#include "support/SqlLogicTest.h"

namespace {

testing_support::TempAliases& aliases() {
  // A function-local static is made on the first call and destroyed at program exit. One temp
  // directory with the RUNNER alias serves the whole program, and the engine variable is set
  // before the runner opens its first query.
  static testing_support::TempAliases a({"RUNNER"});
  return a;
}

TEST(SqlLogicScript, RenderingByTypeLetter) {
  struct Case {
    slt::Value value;
    char type;
    const char* text;
  } cases[] = {
      {std::int64_t{42}, 'I', "42"},     {2.75, 'I', "2"},
      {std::int64_t{3}, 'R', "3.000"},   {2.5, 'R', "2.500"},
      {std::string(""), 'T', "(empty)"}, {std::string("a\tb"), 'T', "a@b"},
      {std::monostate{}, 'I', "NULL"},   {std::monostate{}, 'T', "NULL"},
      // reals: 16 significant digits under R, SQLite's own text under T, bytes past ASCII
      {-9223372036854775808.0, 'R', "-9223372036854776000.000"},
      {1234567.125, 'R', "1234567.125"},
      {1.0, 'T', "1.0"},                 {1e20, 'T', "1.0e+20"},
      {0.1, 'T', "0.1"},                 {std::string("Ой"), 'T', "@@@@"},
  };
  for (const auto& c : cases) EXPECT_EQ(slt::render(c.value, c.type), c.text) << c.text;
}

TEST(SqlLogicScript, SortModes) {
  std::vector<std::string> v = {"9", "b", "10", "a"};
  EXPECT_EQ(slt::sorted(v, 2, "nosort"), v);
  // With 2 columns, rowsort pairs the values into rows (9,b) and (10,a) and orders whole rows by
  // byte comparison, so "10" sorts before "9".
  EXPECT_EQ(slt::sorted(v, 2, "rowsort"), (std::vector<std::string>{"10", "a", "9", "b"}));
  // valuesort orders the four values alone, with no regard to rows; digits come before letters.
  EXPECT_EQ(slt::sorted(v, 2, "valuesort"), (std::vector<std::string>{"10", "9", "a", "b"}));
}

TEST(SqlLogicScript, HashOfValuesEachFollowedByLineFeed) {
  // md5 of "1\n2\n", as md5sum prints it
  EXPECT_EQ(slt::hashLine({"1", "2"}), "2 values hashing to 6ddb4095eb719e2a9f0a3f95677d24e0");
}

TEST(SqlLogicRunner, CountsAgreementsAndFindsEveryKindOfDisagreement) {
  // Called only for its side effect: the alias must exist before runFile opens its query.
  aliases();
  const char* script =
      "statement ok\nCREATE TABLE t1(a INTEGER, b INTEGER)\n\n"
      "statement ok\nINSERT INTO t1 VALUES(1, 10)\n\n"
      "statement ok\nINSERT INTO t1 VALUES(2, NULL)\n\n"
      "# a halt for another engine neither stops the script nor counts\n"
      "onlyif mysql\nhalt\n\n"
      "# a statement expected to fail that gives no result and succeeds\n"
      "statement error\nCREATE INDEX t1a ON t1(a)\n\n"
      "# right: two rows\nquery II rowsort\nSELECT a, b FROM t1\n----\n1\n10\n2\nNULL\n\n"
      "# right: hashed form of the same values\nquery II rowsort\nSELECT a, b FROM t1\n----\n"
      "4 values hashing to HASH\n\n"
      "# wrong value\nquery I nosort\nSELECT a FROM t1 ORDER BY a\n----\n1\n3\n\n"
      "# wrong column count\nquery II nosort\nSELECT a FROM t1 ORDER BY a\n----\n1\n2\n\n"
      "# statement expected to fail but succeeds\nstatement error\nSELECT 1 FROM t1\n\n"
      "# statement expected to fail and fails\nstatement error\nSELECT * FROM no_such_table\n\n"
      "skipif sqlite\nquery I nosort\nSELECT nonsense\n\n"
      "onlyif mysql\nstatement ok\nSELECT nonsense\n\n"
      "query I nosort label-x\nSELECT a FROM t1 ORDER BY a\n----\n1\n2\n\n"
      "# same label, different result\nquery I nosort label-x\nSELECT b FROM t1 WHERE b "
      "IS NOT NULL\n----\n10\n\n"
      "halt\n\nstatement ok\nSELECT nonsense\n";
  std::string text = script;
  const std::string hash = slt::hashLine({"1", "10", "2", "NULL"});
  // 24 is the placeholder's length. The real line is computed here from the values in rowsort
  // order, (1,10) then (2,NULL).
  text.replace(text.find("4 values hashing to HASH"), 24, hash);
  const auto path = aliases().directory("RUNNER") / "script.test";
  std::ofstream(path) << text;

  slt::FileResult r = slt::runFile(path.string(), "RUNNER");
  std::ostringstream failures;
  for (const auto& f : r.failures) failures << f << "\n";
  // Passed: the three setup statements, both right queries, the no_such_table statement and the
  // first label-x query. Failed: CREATE INDEX and SELECT 1 under statement error, the wrong value,
  // the wrong column count and the second label-x query.
  EXPECT_EQ(r.passed, 7) << failures.str();
  EXPECT_EQ(r.failed, 5) << failures.str();
  // The skipif sqlite query and the onlyif mysql statement. The mysql-only halt counts nowhere,
  // and nothing after the final halt runs.
  EXPECT_EQ(r.skipped, 2);
}

}  // namespace
