// The parameter scan of statement texts: prepared text and marker names, as the engine and the
// open's parameter check see them.
#include <gtest/gtest.h>

#include "data/ParamScan.h"
#include "data/TQuery.h"

namespace {

// prepared is the text with each marker replaced by '?'. names lists the markers in the order they
// appear, with repeats and case kept.
struct ScanCase {
  const char* text;
  const char* prepared;
  std::vector<std::string> names;
};

// Outside quotes and comments, "::" becomes a single ':' and starts no marker. A bare name ends at
// a space, comma, semicolon, parenthesis or line break, but not at a tab or '+'. A name in double
// quotes or backquotes may hold spaces, and a lone ':' gives an empty name.
const ScanCase kScanCases[] = {
    {"SELECT * FROM grabli.db WHERE Price > :p\r\n",
     "SELECT * FROM grabli.db WHERE Price > ?\r\n",
     {"p"}},
    {"SELECT 'a::b', a::b", "SELECT 'a::b', a:b", {}},
    {"WHERE Model = ':x'", "WHERE Model = ':x'", {}},
    {":a,:b;:c)\r\n:d\n:e", "?,?;?)\r\n?\n?", {"a", "b", "c", "d", "e"}},
    {"x = :a\t+1 ", "x = ? ", {"a\t+1"}},
    {"x = :\"my name\" AND y", "x = ? AND y", {"my name"}},
    {"x = : AND y", "x = ? AND y", {""}},
    {":p OR :P OR :p", "? OR ? OR ?", {"p", "P", "p"}},
    {"x = :last", "x = ?", {"last"}},
    // A quote is closed only by its own character.
    {"WHERE Model = 'Galaxy \"S\" :)'", "WHERE Model = 'Galaxy \"S\" :)'", {}},
    {"WHERE Model = 'Galaxy \"S\" a::b'", "WHERE Model = 'Galaxy \"S\" a::b'", {}},
    {"WHERE n = 'it''s :x' AND m = :y", "WHERE n = 'it''s :x' AND m = ?", {"y"}},
    {"SELECT \"a\"\":b\" , `c:d` , :e", "SELECT \"a\"\":b\" , `c:d` , ?", {"e"}},
    {"x = :`a b`", "x = ?", {"a b"}},
    // Comments pass unchanged: a colon in them begins no marker.
    {"-- sales after 10:30\r\nSELECT :p", "-- sales after 10:30\r\nSELECT ?", {"p"}},
    {"SELECT Keyyy FROM grabli.db /* :y */", "SELECT Keyyy FROM grabli.db /* :y */", {}},
    {"SELECT 1 /* a\r\n:b a::b */ , :c", "SELECT 1 /* a\r\n:b a::b */ , ?", {"c"}},
    {"SELECT 1 -- :x", "SELECT 1 -- :x", {}},
    {"SELECT 1 /* :open", "SELECT 1 /* :open", {}},
    {"SELECT ':a -- ', '/*' , :b", "SELECT ':a -- ', '/*' , ?", {"b"}},
    {"SELECT 5 - -3, 6/ :d", "SELECT 5 - -3, 6/ ?", {"d"}},
    {"", "", {}},
};

TEST(ParamScan, PreparedTextAndNames) {
  for (const ScanCase& c : kScanCases) {
    SCOPED_TRACE(c.text);
    TParamScan scan = scanParams(c.text);
    EXPECT_EQ(scan.preparedText, c.prepared);
    EXPECT_EQ(scan.names, c.names);
  }
}

TEST(ParamScan, QueryRebuildsParamsOnEveryChange) {
  TQuery query;
  query.SQL().add("SELECT * FROM t");
  // The two lines are joined with "\r\n", and one also follows the last line. The quoted ':no' is
  // not a marker, so there is one parameter.
  query.SQL().add("WHERE a = :first AND b = ':no'");
  ASSERT_EQ(query.paramCount(), 1);
  EXPECT_EQ(query.params()[0].name, "first");
  EXPECT_EQ(query.preparedText(), "SELECT * FROM t\r\nWHERE a = ? AND b = ':no'\r\n");

  // Every change to the SQL lines rescans, so the old parameter disappears.
  query.SQL().assign({"SELECT a::b"});
  EXPECT_EQ(query.paramCount(), 0);
  EXPECT_EQ(query.preparedText(), "SELECT a:b\r\n");

  // With the parameter check off, the text passes unchanged: no marker becomes '?' and no
  // parameters are made.
  query.setParamCheck(false);
  query.SQL().assign({"SELECT :x"});
  EXPECT_EQ(query.paramCount(), 0);
  EXPECT_EQ(query.preparedText(), "SELECT :x\r\n");
}

}  // namespace
