// Read-only results copied by the engine's worker: the first screen comes at the open, the rest
// in background pieces or as a move needs it, and what the user sees (records, numbers, the
// final count, a failure's message) is SQLite's own answer for the same query. Closing or
// running the statement again while the copy runs stops it and leaves no lock and no table
// behind; a writer of this connection or of another process is never kept out for good.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "engine/local/local_database.h"
#include "support/engine_fixture.h"
#include "support/second_run.h"

namespace enginetest {
namespace {
using namespace engine;

constexpr int kRecords = 30000;

class StreamedCopyTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(exec("CREATE TABLE t.db (k INTEGER, g INTEGER, name VARCHAR(20))"), code::ok);
    ASSERT_EQ(exec("INSERT INTO t.db WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                   "FROM s WHERE x < " +
                   std::to_string(kRecords) + ") SELECT x, x % 1000, 'n' || (x % 777) FROM s"),
              code::ok)
        << errors();
    ASSERT_EQ(exec("CREATE TABLE u.db (g INTEGER, label VARCHAR(10))"), code::ok);
    ASSERT_EQ(exec("INSERT INTO u.db WITH RECURSIVE s(x) AS (SELECT 0 UNION ALL SELECT x + 1 "
                   "FROM s WHERE x < 99) SELECT x, 'L' || x FROM s"),
              code::ok)
        << errors();
    ASSERT_EQ(sqlite3_open_v2(file("t.db").c_str(), &raw_, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    sqlite3_busy_timeout(raw_, 0);  // a lock the engine still held would fail at once
    ASSERT_EQ(sqlite3_exec(raw_, ("ATTACH '" + file("u.db") + "' AS u").c_str(), nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(raw_);
    EngineTest::TearDown();
  }
  // SQLite's own answer: every record as text (a float as the engine's value reads), or its
  // error message.
  Rows raw(const std::string& sql, std::string* error = nullptr) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw_, sql.c_str(), -1, &s, nullptr), SQLITE_OK)
        << sqlite3_errmsg(raw_);
    Rows out;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const int type = sqlite3_column_type(s, i);
        row.push_back(type == SQLITE_NULL    ? "NULL"
                      : type == SQLITE_FLOAT ? text(Value(sqlite3_column_double(s, i)))
                                             : reinterpret_cast<const char*>(
                                                   sqlite3_column_text(s, i)));
      }
      out.push_back(row);
    }
    if (error) *error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(raw_);
    sqlite3_finalize(s);
    return out;
  }
  // Whether another connection could write the table file now (no reader holds it).
  bool writableNow() {
    const bool ok = sqlite3_exec(raw_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_exec(raw_, "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
  }
  // The copies left in the connection's temporary database.
  int tempTables() {
    auto& local = dynamic_cast<LocalDatabase&>(*db);
    StmtPtr s;
    EXPECT_EQ(local.prepareInternal("SELECT count(*) FROM temp.sqlite_schema", s), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(s.get()), SQLITE_ROW);
    return sqlite3_column_int(s.get(), 0);
  }
  static std::int64_t count(Cursor& c) {
    std::int64_t n = -1;
    EXPECT_EQ(c.recordCount(n), code::ok);
    return n;
  }
  static Rows asRows(const std::vector<Record>& records) {
    Rows out;
    for (const Record& r : records) {
      out.emplace_back();
      for (const Value& v : r) out.back().push_back(text(v));
    }
    return out;
  }

  sqlite3* raw_ = nullptr;
};

// Every kind of read-only result, read to its end by moves, or finished in the background and
// then read: the same records in the same order and the same final count as SQLite's.
TEST_F(StreamedCopyTest, RecordsAndCountAreSQLitesOwn) {
  const struct {
    const char* sql;
    const char* rawSql;
    int streams;  // 1: the open returns with the first screen; 0: copied whole at open; -1: a
                  // result so small that the copy may have ended by then
  } cases[] = {
      {"SELECT DISTINCT g, name FROM t.db", "SELECT DISTINCT g, name FROM t", 1},
      {"SELECT g, count(*) AS n FROM t.db GROUP BY g", "SELECT g, count(*) FROM t GROUP BY g", 1},
      {"SELECT t.k, u.label FROM t.db t JOIN u.db u ON u.g = t.g / 10 WHERE t.k % 3 = 0",
       "SELECT t.k, u.label FROM t t JOIN u.u u ON u.g = t.g / 10 WHERE t.k % 3 = 0", 1},
      {"SELECT k FROM t.db WHERE k % 2 = 0 UNION SELECT g FROM u.db",
       "SELECT k FROM t WHERE k % 2 = 0 UNION SELECT g FROM u.u", 1},
      {"SELECT * FROM pairs", "SELECT DISTINCT g, name FROM t", 1},  // a view
      // Computed columns whose expressions decide their kinds stream too.
      {"SELECT DISTINCT k * 2 FROM t.db", "SELECT DISTINCT k * 2 FROM t", 1},
      {"SELECT g, sum(k), avg(k), max(name), upper(name) || '!' FROM t.db GROUP BY g",
       "SELECT g, sum(k), avg(k), max(name), upper(name) || '!' FROM t GROUP BY g", 1},
      // Text summed reads as the numbers it holds: judged by all the values, copied whole.
      {"SELECT g, sum(name) FROM t.db GROUP BY g", "SELECT g, sum(name) FROM t GROUP BY g", 0},
      {"SELECT count(*) FROM t.db", "SELECT count(*) FROM t", -1},
      {"SELECT DISTINCT g FROM t.db WHERE k < 0", "SELECT DISTINCT g FROM t WHERE k < 0", -1},
  };
  ASSERT_EQ(exec("CREATE VIEW pairs AS SELECT DISTINCT g, name FROM t.db"), code::ok) << errors();
  for (const auto& c : cases) {
    const Rows expected = raw(c.rawSql);
    for (const bool background : {false, true}) {
      SCOPED_TRACE(std::string(c.sql) + (background ? " (background)" : " (moves)"));
      auto cur = open(c.sql);
      ASSERT_TRUE(cur);
      EXPECT_TRUE(cur->isTempCopy());
      if (c.streams >= 0) {
        EXPECT_EQ(cur->isCountExact(), c.streams == 0);
      }
      if (c.streams == 1) {
        EXPECT_LT(count(*cur), static_cast<std::int64_t>(expected.size()));
      }
      for (bool finished = !background; !finished;)
        ASSERT_EQ(cur->backgroundStep(finished), code::ok) << errors();
      EXPECT_EQ(rows(*cur), expected);
      EXPECT_TRUE(cur->isCountExact());
      EXPECT_EQ(count(*cur), static_cast<std::int64_t>(expected.size()));
    }
  }
}

// Results many times the worker's queue whose statement opens a table again after the queue
// has filled (each part of a UNION ALL, through a view too): every record arrives, by moves, in
// the background and by Last, also with the machine's cores kept busy beside the test.
TEST_F(StreamedCopyTest, ResultsFarPastTheQueueArriveWhole) {
  const std::string part = "SELECT k, name FROM t.db WHERE k <= 10000";  // 20,000 in all
  ASSERT_EQ(exec("CREATE VIEW twice AS " + part + " UNION ALL " + part), code::ok) << errors();
  const Rows expected = raw("SELECT k, name FROM t WHERE k <= 10000 UNION ALL "
                            "SELECT k, name FROM t WHERE k <= 10000");
  const std::string queries[] = {part + " UNION ALL " + part, "SELECT * FROM twice"};
  enum Read { moves, background, last };
  std::atomic<bool> spinning{true};
  std::vector<std::thread> load;
  for (const bool loaded : {false, true}) {
    for (unsigned i = 0; loaded && i < std::max(2u, std::thread::hardware_concurrency()); ++i)
      load.emplace_back([&] {
        while (spinning) {
        }
      });
    for (const std::string& sql : queries)
      for (const Read read : {moves, background, last}) {
        SCOPED_TRACE(sql + " read " + std::to_string(read) +
                     (loaded ? " (loaded)" : ""));
        auto cur = open(sql, false);
        ASSERT_TRUE(cur);
        for (bool finished = read != background; !finished;) {
          ASSERT_EQ(cur->backgroundStep(finished), code::ok) << errors();
        }
        if (read == last) {
          ASSERT_EQ(cur->setToEnd(), code::ok) << errors();
          EXPECT_EQ(count(*cur), static_cast<std::int64_t>(expected.size()));
        }
        EXPECT_EQ(rows(*cur), expected);
      }
  }
  spinning = false;
  for (std::thread& t : load) t.join();
}

// A computed column's kind comes from its expression before any value is read, so the result
// streams (its count is not exact at the open) and the values are SQLite's; where the expression
// cannot tell (text summed, a column of a compound query), the result is copied whole and the
// kind is what all its values give.
TEST_F(StreamedCopyTest, ComputedKindsComeFromTheExpression) {
  ASSERT_EQ(exec("CREATE TABLE m.db (k INTEGER, g SMALLINT, d NUMERIC(10,2), f FLOAT, cur MONEY, "
                 "s VARCHAR(12), day DATE)"),
            code::ok)
      << errors();
  ASSERT_EQ(exec("INSERT INTO m.db SELECT k, g, k / 8.0, k * 0.25, k / 2.0, name, "
                 "date('2024-01-01', '+' || g || ' days') FROM t.db"),
            code::ok)
      << errors();
  ASSERT_EQ(sqlite3_exec(raw_, ("ATTACH '" + file("m.db") + "' AS m").c_str(), nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  using K = FieldKind;
  const struct {
    const char* item;
    K kind;
    int width = 0;  // of a text
    int scale = 0;  // of a decimal
  } cases[] = {
      {"avg(k)", K::Float},
      {"avg(d)", K::Float},
      {"min(s)", K::String, 12},
      {"max(day)", K::Date},
      {"max(cur)", K::Currency},
      {"max(g)", K::SmallInt},
      {"sum(k)", K::LargeInt},
      {"sum(d)", K::Bcd, 0, 2},
      {"sum(f)", K::Float},
      {"sum(cur)", K::Currency},
      {"count(DISTINCT s)", K::LargeInt},
      {"CAST(k AS VARCHAR(8))", K::String, 8},
      {"CAST(k * 2.0 AS INTEGER)", K::Integer},  // whole values, which every rounding rule keeps
      {"k / 7", K::LargeInt},
      {"k * 1.5", K::Float},
      {"k + f", K::Float},
      {"d * 2", K::Bcd, 0, 2},
      {"-cur", K::Currency},
      {"upper(s)", K::String, 12},
      {"s || '-' || 'x'", K::String, 14},
      {"substr(s, 2) AS tail", K::String, 12},
      {"CASE WHEN k > 5 THEN d ELSE 0 END", K::Bcd, 0, 2},
      {"COALESCE(f, k)", K::Float},
      {"date(day, '+1 day')", K::Date},
      {"k > 5 AND s LIKE 'n1%'", K::LargeInt},
      {"round(f, 1)", K::Float},
      {"length(s)", K::LargeInt},
  };
  for (const auto& c : cases) {
    // an aggregate by groups, any other expression over every record
    const bool grouped = std::string_view(c.item).find(")") == std::string_view(c.item).size() - 1 &&
                         std::string_view("avg min max sum count").find(
                             std::string_view(c.item).substr(0, 3)) != std::string_view::npos;
    const std::string tail =
        std::string(grouped ? " GROUP BY g ORDER BY g" : " ORDER BY k");
    const std::string ours = std::string("SELECT g, ") + c.item + " FROM m.db" + tail;
    SCOPED_TRACE(ours);
    auto cur = open(ours);
    ASSERT_TRUE(cur) << errors();
    EXPECT_FALSE(cur->isCountExact());  // streamed: only the first records at the open
    const ColumnDesc& d = cur->columns().back();
    EXPECT_EQ(d.kind, c.kind);
    if (c.kind == K::String) {
      EXPECT_EQ(d.width, c.width);
    }
    EXPECT_EQ(d.scale, c.scale);
    EXPECT_EQ(rows(*cur), raw(std::string("SELECT g, ") + c.item + " FROM m" + tail));
  }
  // Undecided: copied whole, of the kind the values give.
  const struct {
    const char* sql;
    FieldKind kind;
  } whole[] = {
      {"SELECT g, sum(s) FROM m.db GROUP BY g", K::Float},
      // Counts first, then text: a text column, whatever the first records are.
      {"SELECT count(*) FROM t.db GROUP BY g UNION ALL SELECT name FROM t.db", K::String},
  };
  for (const auto& c : whole) {
    SCOPED_TRACE(c.sql);
    auto cur = open(c.sql);
    EXPECT_TRUE(cur->isCountExact());
    EXPECT_EQ(cur->columns().back().kind, c.kind);
  }
}

// Numbers before the copy ends are final: a record read by number, Last, and a record read
// again after the count settles are the same.
TEST_F(StreamedCopyTest, NumbersBeforeTheEndAreTheFinalOnes) {
  const Rows expected = raw("SELECT DISTINCT g, name FROM t");
  auto cur = open("SELECT DISTINCT g, name FROM t.db");
  ASSERT_FALSE(cur->isCountExact());
  Record r;
  std::vector<Record> seen;
  for (std::int64_t n : {1, 100, 2000, 9000, 17, 4000}) {
    ASSERT_EQ(cur->readAt(n, r), code::ok) << n << errors();
    EXPECT_EQ(asRows({r})[0], expected[n - 1]) << n;
  }
  ASSERT_EQ(cur->setToEnd(), code::ok);
  EXPECT_TRUE(cur->isCountExact());
  ASSERT_EQ(cur->prior(&r), code::ok);
  EXPECT_EQ(asRows({r})[0], expected.back());
  std::int64_t at = 0;
  ASSERT_EQ(cur->seqNo(at), code::ok);
  EXPECT_EQ(at, static_cast<std::int64_t>(expected.size()));
  const std::int64_t past = static_cast<std::int64_t>(expected.size()) + 1;
  EXPECT_EQ(cur->readAt(past, r), code::noSuchSeqNo);
}

// A function failing on a late record: the message is the one the whole copy at open gave,
// reported when the copy gets there; the records before it stay readable and the rest fails
// again with the same message. Failing before the first record fails the open, as always.
TEST_F(StreamedCopyTest, AFailureOnALateRecordEndsInTheSameMessage) {
  const auto failingAt = [](int k) {
    return "FROM t.db WHERE abs(CASE WHEN k = " + std::to_string(k) +
           " THEN -9223372036854775807 - 1 ELSE k END) > 0";
  };
  std::string rawError;
  raw("SELECT k FROM t WHERE abs(CASE WHEN k = 20 THEN -9223372036854775807 - 1 ELSE k END) > 0",
      &rawError);
  ASSERT_EQ(rawError, "integer overflow");

  Code early = code::ok;
  EXPECT_FALSE(open("SELECT k " + failingAt(1), false, &early));
  ASSERT_NE(early, code::ok);
  ErrorEntry e;
  ASSERT_TRUE(eng.errorEntry(1, e));
  EXPECT_EQ(e.context, rawError);

  for (const bool background : {true, false}) {
    SCOPED_TRACE(background ? "background" : "moves");
    auto cur = open("SELECT k " + failingAt(20000), false);
    ASSERT_FALSE(cur->isCountExact());
    Code c = code::ok;
    if (background) {
      for (bool finished = false; !finished && c == code::ok;) c = cur->backgroundStep(finished);
    } else {
      Record r;
      while ((c = cur->next(&r)) == code::ok) {
      }
    }
    EXPECT_EQ(c, early);
    ASSERT_TRUE(eng.errorEntry(1, e));
    EXPECT_EQ(e.context, rawError);
    EXPECT_EQ(count(*cur), 19999);
    Record r;
    ASSERT_EQ(cur->readAt(19999, r), code::ok);
    EXPECT_EQ(text(r), "19999");
    EXPECT_EQ(cur->setToEnd(), early);
    ASSERT_TRUE(eng.errorEntry(1, e));
    EXPECT_EQ(e.context, rawError);
    ASSERT_EQ(cur->readAt(1, r), code::ok);
  }
  EXPECT_EQ(query("SELECT count(*) FROM t.db").at(0).at(0), std::to_string(kRecords));
}

// Closing the result, running its statement again, reading it again or closing the database
// while the copy runs: the worker stops at once, and neither its read lock nor a temporary
// table stays behind.
TEST_F(StreamedCopyTest, StoppingMidCopyLeavesNothingBehind) {
  const char* sql = "SELECT DISTINCT a.k, b.g FROM t.db a, u.db b";  // 3,000,000 records
  const Rows first = raw("SELECT DISTINCT a.k, b.g FROM t a, u.u b LIMIT 300");
  std::unique_ptr<Statement> stmt;
  ASSERT_EQ(db->allocStatement(stmt), code::ok);
  ASSERT_EQ(stmt->prepare(sql), code::ok);
  std::unique_ptr<Cursor> cur;
  ASSERT_EQ(stmt->execute(cur), code::ok);
  ASSERT_FALSE(cur->isCountExact());
  Record r;
  ASSERT_EQ(cur->readAt(300, r), code::ok);
  EXPECT_EQ(asRows({r})[0], first.back());

  // Run again: the old copy stops, the new one starts from the first record.
  std::unique_ptr<Cursor> again;
  ASSERT_EQ(stmt->execute(again), code::ok);
  cur.reset();
  ASSERT_EQ(again->readAt(2, r), code::ok);
  EXPECT_EQ(asRows({r})[0], first[1]);

  // Read again where it stands.
  ASSERT_EQ(again->setToSeqNo(250), code::ok);
  ASSERT_EQ(again->reread(), code::ok) << errors();
  ASSERT_EQ(again->current(r), code::ok);
  EXPECT_EQ(asRows({r})[0], first[249]);
  EXPECT_FALSE(again->isCountExact());

  again.reset();
  EXPECT_EQ(tempTables(), 0);
  EXPECT_TRUE(writableNow());

  // Closing the database (its results first) stops a copy as promptly.
  ASSERT_EQ(stmt->execute(cur), code::ok);
  ASSERT_FALSE(cur->isCountExact());
  cur.reset();
  stmt.reset();
  statements.clear();
  db.reset();
  EXPECT_TRUE(writableNow());
}

// A statement of this connection that writes, run while a copy reads the same table, waits for
// the copy's reading (never longer than a whole copy at open) instead of failing as locked; the
// copy shows the records as they were when it read them.
TEST_F(StreamedCopyTest, AWriteWhileTheCopyRunsSucceeds) {
  const Rows before = raw("SELECT DISTINCT a.k, b.label FROM t a, u.u b WHERE b.g < 2");
  auto cur = open("SELECT DISTINCT a.k, b.label FROM t.db a, u.db b WHERE b.g < 2");
  ASSERT_FALSE(cur->isCountExact());
  EXPECT_EQ(exec("UPDATE t.db SET k = -k WHERE k <= 500"), code::ok) << errors();
  EXPECT_EQ(rows(*cur), before);
  EXPECT_EQ(count(*cur), static_cast<std::int64_t>(before.size()));
}

// The worker's connection is made like the database's for a protected table file (opened with
// the key the session unlocked) and for an alias of one SQLite database file: both stream.
TEST_F(StreamedCopyTest, AProtectedTableAndADatabaseFileStreamToo) {
  const char* join = "SELECT t.k, u.label FROM t.db t JOIN u.db u ON u.g = t.g / 10";
  const Rows joined = raw("SELECT t.k, u.label FROM t t JOIN u.u u ON u.g = t.g / 10");
  const Rows distinct = raw("SELECT DISTINCT g, name FROM t");
  ASSERT_EQ(exec("ALTER TABLE u.db SET PASSWORD 'secret'"), code::ok) << errors();
  auto cur = open(join);
  EXPECT_FALSE(cur->isCountExact());
  EXPECT_EQ(rows(*cur), joined);
  cur.reset();

  const std::string whole = tmp.path + "/whole.sqlite";
  std::filesystem::copy_file(file("t.db"), whole);
  statements.clear();
  db.reset();
  eng.shutdown();
  writeConfig("[WHOLE]\nTYPE=SQLITE\nPATH=" + whole + "\n");
  ASSERT_EQ(eng.init(), code::ok) << errors();
  ASSERT_EQ(eng.openDatabase("WHOLE", "", db), code::ok) << errors();
  cur = open("SELECT DISTINCT g, name FROM t");
  EXPECT_FALSE(cur->isCountExact());
  EXPECT_EQ(rows(*cur), distinct);
}

// A second running copy of the program, a process of its own, locks records and posts changes
// while this one copies a result of the same table: the lock is taken at once even while the
// copy reads the table file (it is read under a write lock, which readers do not block); the
// post, which must wait for readers, waits for the copy's reading to end (past the engine's
// wait it is refused as busy, never as locked, keeps its lock, and succeeds when tried again).
// The copy completes with SQLite's records.
TEST_F(StreamedCopyTest, ASecondProcessLocksAndPostsWhileACopyRuns) {
  // Each request: lock record n (unless its lock is still held from a refused post), write a
  // new name; K posted, B refused while a reader holds the file (lock kept), L not locked.
  std::int64_t n = 1;
  bool holding = false;
  Record r;
  SecondRunProcess second("SELECT k, name FROM t.db", [&](Cursor& cur) {
    if (!holding && (cur.setToSeqNo(n) != code::ok || cur.lockRecord(r) != code::ok)) return 'L';
    holding = true;
    r[1] = std::string("posted");
    const Code c = cur.modifyRecord(r, {false, true});
    if (c == code::ok) {
      holding = false;
      n += 101;
    }
    return c == code::ok ? 'K' : c == code::fileBusy ? 'B' : 'P';
  });
  const Rows expected = raw("SELECT DISTINCT a.k, b.label FROM t a, u.u b WHERE b.g < 2");
  auto cur = open("SELECT DISTINCT a.k, b.label FROM t.db a, u.db b WHERE b.g < 2");
  ASSERT_FALSE(cur->isCountExact());
  bool editedWhileRead = false;
  for (bool finished = false; !finished;) {
    const bool reading = !writableNow();
    const char edit = second.ask();
    EXPECT_TRUE(edit == 'K' || edit == 'B') << edit;
    editedWhileRead = editedWhileRead || reading;
    ASSERT_EQ(cur->backgroundStep(finished), code::ok) << errors();
  }
  EXPECT_TRUE(editedWhileRead) << "the copy had read the table before the first edit";
  EXPECT_EQ(second.ask(), 'K');
  EXPECT_EQ(rows(*cur), expected);
  EXPECT_TRUE(second.finish());
  EXPECT_NE(raw("SELECT count(*) FROM t WHERE name = 'posted'").at(0).at(0), "0");
}

}  // namespace
}  // namespace enginetest
