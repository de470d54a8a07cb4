// Read-only copies keep their records packed in runs, handed over by the worker and read back a
// run at a time: every value comes back as it was stored, and a copy the window falls behind on
// (the worker's queue full, later records in its spill) still arrives whole and in order.
#include <chrono>
#include <climits>
#include <thread>

#include "support/engine_fixture.h"

namespace enginetest {
namespace {
using namespace engine;

class CopyRunsTest : public EngineTest {};

// Values of every type come back as stored, streamed or copied whole at open: NULL apart from
// empty text and an empty blob, the extremes of integers and floats, text of several bytes a
// character, a blob with zero bytes inside and one longer than a page, read in and out of order.
TEST_F(CopyRunsTest, EveryValueComesBackAsStored) {
  ASSERT_EQ(exec("CREATE TABLE v.db (i LARGEINT, f FLOAT, s VARCHAR(20), b BLOB)"), code::ok);
  ASSERT_EQ(exec("INSERT INTO v.db VALUES (NULL, NULL, NULL, NULL), (0, 0.1, '', x''), "
                 "(-9223372036854775807 - 1, 1.7976931348623157e308, 'ґанок''s', x'00ff00'), "
                 "(9223372036854775807, -2.5e-300, 'a', zeroblob(9000))"),
            code::ok)
      << errors();
  const std::vector<Record> expected = {
      {std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}},
      {std::int64_t{0}, 0.1, std::string(), Bytes{}},
      {INT64_MIN, 1.7976931348623157e308, std::string("ґанок's"), Bytes{0, 0xff, 0}},
      {INT64_MAX, -2.5e-300, std::string("a"), Bytes(9000, 0)},
  };
  const char* queries[] = {
      "SELECT i, f, s, b FROM v.db UNION ALL SELECT i, f, s, b FROM v.db",  // streamed
      // A sum of text is judged by all its values: copied whole.
      "SELECT i, f, s, b, sum(s) FROM v.db GROUP BY rowid UNION ALL "
      "SELECT i, f, s, b, sum(s) FROM v.db GROUP BY rowid",
  };
  for (const char* sql : queries) {
    SCOPED_TRACE(sql);
    auto cur = open(sql, false);
    ASSERT_TRUE(cur);
    Record r;
    for (std::int64_t n : {1, 2, 3, 4, 8, 5, 7, 6}) {
      ASSERT_EQ(cur->readAt(n, r), code::ok) << n << errors();
      r.resize(4);
      EXPECT_EQ(r, expected[(n - 1) % 4]) << n;
    }
  }
}

// A copy left behind: the worker's queue fills while nothing is taken (a window busy with other
// work), later records wait in its spill and go on as the window takes them again, while the
// statement still runs (the window then reads faster than the statement gives records) and
// after it is done. Every record arrives, in its order: the same statement read live, record by
// record from the table, is the reference.
TEST_F(CopyRunsTest, ACopyLeftBehindCatchesUpInOrder) {
  ASSERT_EQ(exec("CREATE TABLE t.db (k INTEGER, name VARCHAR(20))"), code::ok);
  ASSERT_EQ(exec("INSERT INTO t.db WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                 "FROM s WHERE x < 12000) SELECT x, 'n' || (x % 777) FROM s"),
            code::ok)
      << errors();
  // Tens of microseconds a record: the queue of 4,096 records fills within the pause.
  const std::string slow = " WHERE length(zeroblob(300000 + k % 2)) > 0";
  const Rows expected = query("SELECT k, name FROM t.db" + slow);
  ASSERT_EQ(expected.size(), 12000u);
  for (const int pauseAt : {1, 3000}) {
    SCOPED_TRACE(pauseAt);
    auto cur = open("SELECT k, name FROM t.db" + slow + " UNION ALL SELECT 0, 'x' WHERE 0", false);
    ASSERT_FALSE(cur->isCountExact());
    Rows got;
    Record r;
    for (std::int64_t n = 1; cur->readAt(n, r) == code::ok; ++n) {
      got.emplace_back();
      for (const Value& v : r) got.back().push_back(text(v));
      if (n == pauseAt) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace enginetest
