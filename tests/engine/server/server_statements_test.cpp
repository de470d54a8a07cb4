// One statement per call on a server database: the dialect reads a statement by the server's
// lexical rules (nested comments, E'' strings, dollar quoting, U&'' forms, the connection's
// standard_conforming_strings), and a crafted text never runs a second statement, whichever way
// a reader might split it.
#include <libpq-fe.h>

#include "engine/server/pg_dialect.h"
#include "support/server_fixture.h"

namespace enginetest {
namespace {
using namespace engine;

// Each text as the server splits it: where a statement ends, and what is a table reference.
TEST(ServerDialect, ReadsTheTextAsTheServerDoes) {
  struct Case {
    const char* in;
    Code code;
    const char* text;  // as sent, for ok
    bool plain;
  };
  const Case cases[] = {
      // A nested comment closes at its second "*/": the ";" inside it is no statement's end.
      {"SELECT 1 /* /* */ ; */ FROM t.db", code::ok, "SELECT 1 /* /* */ ; */ FROM t", true},
      {"SELECT 1 /* /* */ */ ; COMMIT", code::trailingText, "", false},
      {"/* /* */ */ COMMIT", code::notPermitted, "", false},
      // An E'' string takes \' as a quote; a plain one, '' only.
      {"SELECT E'\\';' FROM t.db", code::ok, "SELECT E'\\';' FROM t", true},
      {"SELECT E'\\'' ; LISTEN x", code::trailingText, "", false},
      {"SELECT '\\' FROM t.db", code::ok, "SELECT '\\' FROM t", true},
      {"SELECT U&'\\' FROM t.db", code::ok, "SELECT U&'\\' FROM t", true},
      {"SELECT U&\"a.db\" FROM \"b.db\"", code::ok, "SELECT U&\"a.db\" FROM \"b\"", true},
      // A string goes on across a line break into the next quote, by the rules of its start.
      {"SELECT E'a'\n'\\' FROM t.db; --'", code::ok, "SELECT E'a'\n'\\' FROM t.db; --'", false},
      // Dollar quoting: the body ends at its own tag only; $1 is a parameter, x$ a name.
      {"SELECT $a$ $$ ; $b$ $a$ FROM t.db", code::ok, "SELECT $a$ $$ ; $b$ $a$ FROM t", true},
      {"SELECT x$, $1 FROM t.db", code::ok, "SELECT x$, $1 FROM t", true},
      {"SELECT \"a\"\";\" FROM t.db", code::ok, "SELECT \"a\"\";\" FROM t", true},
      // An operator ends where a comment begins.
      {"SELECT 2*/* ; */3 FROM t.db", code::ok, "SELECT 2*/* ; */3 FROM t", true},
      // A text the rules read differently from SQLite's: one statement, the comment dropped.
      {"SELECT /* /* */ $$'$$; LISTEN x; SELECT '--*/ 1 AS z --' AS a\n, 1 AS b FROM g",
       code::ok, "SELECT /* /* */ $$'$$; LISTEN x; SELECT '--*/ 1 AS z --' AS a\n, 1 AS b FROM g",
       true},
  };
  for (const Case& c : cases) {
    pg::Rewritten r;
    std::string context;
    std::size_t at = 0;
    EXPECT_EQ(pg::rewrite(c.in, r, context, at), c.code) << c.in << ": " << context;
    if (c.code != code::ok) continue;
    EXPECT_EQ(r.text, c.text) << c.in;
    EXPECT_EQ(r.plain, c.plain) << c.in;
    if (r.text.find("1 AS z") != std::string::npos) {
      EXPECT_EQ(r.text.substr(r.listBegin, 6), "1 AS z") << "the list begins after the comment";
    }
  }
  // With standard_conforming_strings off, a plain string takes \' as a quote too.
  pg::Rewritten r;
  std::string context;
  std::size_t at = 0;
  EXPECT_EQ(pg::rewrite("SELECT '\\';' FROM t.db", r, context, at, false), code::ok);
  EXPECT_EQ(r.text, "SELECT '\\';' FROM t");
  EXPECT_EQ(pg::rewrite("SELECT '\\';' FROM t.db", r, context, at, true), code::trailingText);
}

// Texts built so that a reader splitting them by other rules than the server's would send a
// second statement with the first: none of them inserts into the probe table, and each that
// opens shows the columns the server gives the statement as written.
TEST_F(ServerTest, ACraftedTextNeverRunsASecondStatement) {
  ASSERT_EQ(exec("CREATE TABLE g (id int PRIMARY KEY, v text)"), code::ok) << errors();
  ASSERT_EQ(exec("INSERT INTO g VALUES (1, 'one')"), code::ok);
  ASSERT_EQ(exec("CREATE TABLE probe (n int)"), code::ok);
  struct Case {
    std::string sql;
    Code code;
    const char* columns;  // for ok: the result's column names, joined by "|"
  };
  const Case cases[] = {
      {"SELECT /* /* */ $$'$$; INSERT INTO probe VALUES (1); SELECT '--*/ 1 AS z --' AS a\n"
       ", 1 AS b FROM g",
       code::ok, "z|b"},
      {"SELECT /* /* */ $$'$$; LISTEN tarvelin_x; SELECT '--*/ v --' AS a\nFROM g", code::ok,
       "v"},
      {"SELECT E'\\'' AS a; INSERT INTO probe VALUES (2); SELECT '' AS b FROM g",
       code::trailingText, ""},
      {"SELECT v FROM g WHERE v <> E'\\' ; INSERT INTO probe VALUES (3); --'", code::ok, "v"},
  };
  for (const Case& c : cases) {
    Code rc = code::ok;
    auto cursor = open(c.sql, &rc);
    EXPECT_EQ(rc, c.code) << c.sql << "\n" << errors();
    if (rc != code::ok || !cursor) continue;
    std::string names;
    for (const ColumnDesc& d : cursor->columns()) names += (names.empty() ? "" : "|") + d.name;
    EXPECT_EQ(names, c.columns) << c.sql;
    EXPECT_EQ(allRows(*cursor).size(), 1u) << c.sql;
  }
  statements.clear();
  EXPECT_EQ(schema->exec("SELECT count(*) FROM probe"), "0");
  auto listening = open("SELECT count(*) FROM pg_listening_channels()");
  ASSERT_TRUE(listening);
  EXPECT_EQ(allRows(*listening), (Rows{{"0"}}));
}

// A learner may turn standard_conforming_strings off; the dialect then reads '\'' as the server
// does, and a statement that is one statement there runs.
TEST_F(ServerTest, StringsFollowTheConnectionsStandardConformingStrings) {
  ASSERT_EQ(exec("CREATE TABLE g (id int PRIMARY KEY, v text)"), code::ok) << errors();
  ASSERT_EQ(exec("INSERT INTO g VALUES (1, 'it''s')"), code::ok);
  ASSERT_EQ(exec("SET standard_conforming_strings = off"), code::ok) << errors();
  ASSERT_EQ(exec("SET escape_string_warning = off"), code::ok) << errors();
  auto c = open("SELECT v FROM g WHERE v = 'it\\'s' AND v <> '\\;'");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->isLive());
  EXPECT_EQ(allRows(*c), (Rows{{"it's"}}));
}

}  // namespace
}  // namespace enginetest
