// Results: which statements give a live result, moves at both ends and on an empty result,
// numbering, re-reading, and the kinds the columns report.
#include "support/engine_fixture.h"

namespace enginetest {
namespace {
using namespace engine;

class ResultsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    seedSample();
  }
};

// Each case gives the SQL, the `ask` flag passed to open, and whether the result must be live.
// Plain single-table selects with column lists, table aliases, WHERE and ORDER BY (by name or by
// position) are live. A WHERE on a column alias is live only when that alias also orders the
// result. DISTINCT, grouping, aggregates, computed columns, joins, UNION, subqueries, LIMIT, WITH
// and VALUES always give a copy.
TEST_F(ResultsTest, OnlyPlainSingleTableSelectsAreLive) {
  struct Case {
    const char* sql;
    // When false, even the plainest select comes back as a temporary copy rather than a live
    // result.
    bool ask;
    bool live;
  } cases[] = {
      {"SELECT * FROM grabli.db", true, true},
      {"SELECT Price, Model FROM grabli.db WHERE Camera = true ORDER BY Price DESC, Model", true,
       true},
      {"SELECT g.Model, Keyyy FROM grabli.db AS g WHERE g.Price > 100", true, true},
      {"SELECT ALL * FROM grabli.db -- a closing comment", true, true},
      {"SELECT Model, Price AS p FROM grabli.db ORDER BY 2 DESC, 1", true, true},
      {"SELECT Model, Price AS p FROM grabli.db WHERE p > 500 ORDER BY p", true, true},
      {"SELECT Model, Price AS p FROM grabli.db WHERE p > 500", true, false},
      {"SELECT * FROM grabli.db", false, false},
      {"SELECT DISTINCT Model FROM grabli.db", true, false},
      {"SELECT Model, count(*) FROM grabli.db GROUP BY Model", true, false},
      {"SELECT max(Price) FROM grabli.db", true, false},
      {"SELECT Price * 2, Model FROM grabli.db", true, false},
      {"SELECT a.Model FROM grabli.db a, grabli.db b WHERE a.Keyyy = b.Keyyy", true, false},
      {"SELECT a.Model FROM grabli.db a JOIN grabli.db b USING (Keyyy)", true, false},
      {"SELECT Model FROM grabli.db UNION SELECT PhoneName FROM grabli.db", true, false},
      {"SELECT * FROM (SELECT * FROM grabli.db)", true, false},
      {"SELECT * FROM grabli.db LIMIT 5", true, false},
      {"WITH c AS (SELECT * FROM grabli.db) SELECT * FROM c", true, false},
      {"VALUES (1, 'a'), (2, 'b')", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // Each result is exactly one of live or temporary copy, and both kinds are numbered.
    auto cursor = open(c.sql, c.ask);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->isLive(), c.live);
    EXPECT_EQ(cursor->isTempCopy(), !c.live);
    EXPECT_TRUE(cursor->isNumbered());
    // Live or copied, the records are the query's.
    EXPECT_EQ(rows(*cursor), query(c.sql));
    // Starting at -1 means a recordCount that never sets the count fails the comparison.
    std::int64_t count = -1;
    cursor->recordCount(count);
    EXPECT_EQ(count, static_cast<std::int64_t>(query(c.sql).size()));
  }
}

// The table is created WITHOUT ROWID, so the result is not live.
TEST_F(ResultsTest, ATableWithoutRowidsGivesAReadOnlyResult) {
  ASSERT_EQ(exec("CREATE TABLE w.db (a INTEGER PRIMARY KEY, b VARCHAR(5)) WITHOUT ROWID"), code::ok)
      << errors();
  ASSERT_EQ(exec("INSERT INTO w.db VALUES (2, 'two'), (1, 'one')"), code::ok);
  auto cursor = open("SELECT * FROM w.db");
  EXPECT_FALSE(cursor->isLive());
  // Rows were inserted as 2 then 1 but read back as 1 then 2, in primary-key order.
  EXPECT_EQ(rows(*cursor), (Rows{{"1", "one"}, {"2", "two"}}));
}

// Moves on both kinds of result, over a table larger than the first keyset chunk.
class MovesTest : public ResultsTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The recursive CTE fills v with 1 through 3000, one record per value.
  void SetUp() override {
    ResultsTest::SetUp();
    ASSERT_EQ(exec("CREATE TABLE n.db (k AUTOINC, v INTEGER)"), code::ok);
    ASSERT_EQ(
        exec("INSERT INTO n.db (v) WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s "
             "WHERE x < 3000) SELECT x FROM s"),
        code::ok)
        << errors();
  }
  // Returns the current record's first field as text, or "" for an empty record; the current read
  // itself must succeed.
  std::string v(Cursor& c) {
    Record r;
    EXPECT_EQ(c.current(r), code::ok) << errors();
    return r.empty() ? "" : text(r[0]);
  }
  // Yields -1 if seqNo leaves its output untouched.
  std::int64_t seq(Cursor& c) {
    std::int64_t n = -1;
    c.seqNo(n);
    return n;
  }
};

// Only the even values 2, 4, …, 3000 qualify, so the result holds 1500 records and record n has v
// = 2n. Position 0 lies before the first record and count + 1 after the last.
TEST_P(MovesTest, MovesAtBothEndsAndByNumber) {
  auto c = open("SELECT v FROM n.db WHERE v % 2 = 0", GetParam());
  ASSERT_EQ(c->isLive(), GetParam());
  Record r;
  // A prior from the start fails, leaves the position at 0, and leaves no current record.
  EXPECT_EQ(c->prior(&r), code::beginningOfData);
  EXPECT_EQ(seq(*c), 0);
  EXPECT_EQ(c->current(r), code::noCurrentRecord);
  ASSERT_EQ(c->next(&r), code::ok);
  EXPECT_EQ(text(r), "2");
  // From record 1, prior steps back before the start rather than staying on record 1.
  EXPECT_EQ(c->prior(&r), code::beginningOfData);
  EXPECT_EQ(seq(*c), 0);

  // A live result reaches its end before its count is exact: the count stays the estimate
  // until the background finishes it.
  ASSERT_EQ(c->setToEnd(), code::ok);
  std::int64_t count = 0;
  ASSERT_EQ(c->recordCount(count), code::ok);
  // setToEnd lands one past whatever the count is at that moment, even if that count is still only
  // an estimate.
  EXPECT_EQ(seq(*c), count + 1);
  EXPECT_EQ(c->next(&r), code::endOfData);
  ASSERT_EQ(c->prior(&r), code::ok);
  EXPECT_EQ(text(r), "3000");
  EXPECT_EQ(seq(*c), count);
  EXPECT_EQ(c->next(nullptr), code::endOfData);
  // Steps the background until it reports finished; every step must return ok.
  for (bool finished = false; !finished;) ASSERT_EQ(c->backgroundStep(finished), code::ok);
  ASSERT_EQ(c->recordCount(count), code::ok);
  // 1500 is 3000 / 2, and with the count exact the end position becomes 1501.
  EXPECT_EQ(count, 1500);
  EXPECT_TRUE(c->isCountExact());
  EXPECT_EQ(seq(*c), 1501);

  // Record 750 has v = 2 × 750 = 1500, and record 1499 has v = 2998.
  ASSERT_EQ(c->setToSeqNo(750), code::ok);
  EXPECT_EQ(v(*c), "1500");
  ASSERT_EQ(c->readAt(1499, r), code::ok);
  EXPECT_EQ(text(r), "2998");
  EXPECT_EQ(seq(*c), 750);  // reading by number does not move
  // The next record after 750 is 751, so v = 1502.
  ASSERT_EQ(c->next(&r), code::ok);
  EXPECT_EQ(text(r), "1502");
  // Both 0 and 1501 fall outside 1..1500, so the attempts fail and the position stays at 751.
  EXPECT_EQ(c->setToSeqNo(0), code::noSuchSeqNo);
  EXPECT_EQ(c->setToSeqNo(1501), code::noSuchSeqNo);
  EXPECT_EQ(c->readAt(1501, r), code::noSuchSeqNo);
  EXPECT_EQ(seq(*c), 751);
  ASSERT_EQ(c->setToBegin(), code::ok);
  ASSERT_EQ(c->next(&r), code::ok);
  EXPECT_EQ(text(r), "2");
}

// Here v equals the record number, so readAt(2999) gives "2999", and prior from position 1000
// gives "999".
TEST_P(MovesTest, ReadingFarAheadOfTheFirstRecordsWorks) {
  auto c = open("SELECT v FROM n.db", GetParam());
  Record r;
  ASSERT_EQ(c->readAt(2999, r), code::ok) << errors();
  EXPECT_EQ(text(r), "2999");
  ASSERT_EQ(c->setToSeqNo(1000), code::ok);
  ASSERT_EQ(c->prior(&r), code::ok);
  EXPECT_EQ(text(r), "999");
}

// On an empty result, next moves to position 1 (count + 1) and prior moves to 0. setToEnd and
// reread still succeed without producing any record.
TEST_P(MovesTest, AnEmptyResultHasNoRecordAnywhere) {
  auto c = open("SELECT * FROM n.db WHERE v < 0", GetParam());
  std::int64_t count = -1;
  c->recordCount(count);
  EXPECT_EQ(count, 0);
  Record r;
  EXPECT_EQ(c->next(&r), code::endOfData);
  EXPECT_EQ(seq(*c), 1);
  EXPECT_EQ(c->prior(&r), code::beginningOfData);
  EXPECT_EQ(seq(*c), 0);
  EXPECT_EQ(c->current(r), code::noCurrentRecord);
  EXPECT_EQ(c->setToSeqNo(1), code::noSuchSeqNo);
  ASSERT_EQ(c->setToEnd(), code::ok);
  EXPECT_EQ(c->prior(&r), code::beginningOfData);
  EXPECT_EQ(c->reread(), code::ok);
  EXPECT_EQ(c->next(&r), code::endOfData);
}

// The cursor stands on v = 5. After deleting v = 1 and 2, eight records remain. A live result
// follows that record, which is now number 3, while a copy keeps position 5.
TEST_P(MovesTest, RereadSeesChangesAndKeepsTheRecord) {
  auto c = open("SELECT v FROM n.db WHERE v <= 10", GetParam());
  ASSERT_EQ(c->setToSeqNo(5), code::ok);
  ASSERT_EQ(exec("DELETE FROM n.db WHERE v IN (1, 2)"), code::ok);
  ASSERT_EQ(c->reread(), code::ok) << errors();
  std::int64_t count = 0;
  c->recordCount(count);
  EXPECT_EQ(count, 8);
  if (GetParam()) {
    EXPECT_EQ(v(*c), "5");  // the same record, now third
    EXPECT_EQ(seq(*c), 3);
  } else {
    EXPECT_EQ(seq(*c), 5);  // a copy keeps the number
  }
  // Once no records remain, reread moves the position to 0.
  ASSERT_EQ(exec("DELETE FROM n.db WHERE v > 2"), code::ok);
  ASSERT_EQ(c->reread(), code::ok);
  EXPECT_EQ(seq(*c), 0);
  EXPECT_EQ(c->next(nullptr), code::endOfData);
}

// Runs every MovesTest once with a live result (true) and once with a copy (false), under those
// names.
INSTANTIATE_TEST_SUITE_P(LiveAndCopied, MovesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Live" : "Copied"; });

// AUTOINC is reported read-only, and NOT NULL makes a column required unless it has a DEFAULT.
// CHAR(3) reports as String with size 3, LOGICAL reports as Boolean, and NUMERIC(10,2) reports as
// Bcd with precision 10 and scale 2.
TEST_F(ResultsTest, ColumnsReportTheirDeclaredKinds) {
  ASSERT_EQ(exec("CREATE TABLE kinds.db (a AUTOINC, s SMALLINT, i INTEGER NOT NULL, l BIGINT, "
                 "v VARCHAR(12) NOT NULL DEFAULT 'x', c CHAR(3), m MEMO, f FLOAT, cur MONEY, "
                 "n NUMERIC(10,2), b BOOLEAN, lg LOGICAL, d DATE, t TIME, ts TIMESTAMP, bl BLOB)"),
            code::ok)
      << errors();
  struct Want {
    FieldKind kind;
    int size, precision, scale;
    bool readOnly, required;
  } want[] = {
      {FieldKind::AutoInc, 0, 0, 0, true, false},   {FieldKind::SmallInt, 0, 0, 0, false, false},
      {FieldKind::Integer, 0, 0, 0, false, true},   {FieldKind::LargeInt, 0, 0, 0, false, false},
      {FieldKind::String, 12, 0, 0, false, false},  {FieldKind::String, 3, 0, 0, false, false},
      {FieldKind::Memo, 0, 0, 0, false, false},     {FieldKind::Float, 0, 0, 0, false, false},
      {FieldKind::Currency, 0, 0, 0, false, false}, {FieldKind::Bcd, 0, 10, 2, false, false},
      {FieldKind::Boolean, 0, 0, 0, false, false},  {FieldKind::Boolean, 0, 0, 0, false, false},
      {FieldKind::Date, 0, 0, 0, false, false},     {FieldKind::Time, 0, 0, 0, false, false},
      {FieldKind::DateTime, 0, 0, 0, false, false}, {FieldKind::Blob, 0, 0, 0, false, false},
  };
  // The live result and the copy must describe every column identically.
  for (bool live : {true, false}) {
    auto c = open("SELECT * FROM kinds.db", live);
    ASSERT_EQ(c->columns().size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
      const ColumnDesc& d = c->columns()[i];
      SCOPED_TRACE(d.name);
      EXPECT_EQ(d.kind, want[i].kind);
      EXPECT_EQ(d.size, want[i].size);
      EXPECT_EQ(d.precision, want[i].precision);
      EXPECT_EQ(d.scale, want[i].scale);
      EXPECT_EQ(d.readOnly, want[i].readOnly);
      EXPECT_EQ(d.required, want[i].required);
    }
  }
  // Computed columns take their kind from their expression, and are read-only.
  auto c = open("SELECT Price * 2, Keyyy + 1, Model || '!', NULL FROM grabli.db");
  EXPECT_EQ(c->columns()[0].kind, FieldKind::Currency);  // money times a number is money
  // An integer key plus a number gives LargeInt.
  EXPECT_EQ(c->columns()[1].kind, FieldKind::LargeInt);
  EXPECT_EQ(c->columns()[2].kind, FieldKind::String);
  EXPECT_EQ(c->columns()[3].kind, FieldKind::String);  // no value tells more
  // Even with no records, the kind still comes from the expression alone.
  auto none = open("SELECT Price * 2 FROM grabli.db WHERE Price < 0");
  EXPECT_EQ(none->columns()[0].kind, FieldKind::Currency);  // no record needed
  EXPECT_TRUE(c->columns()[0].readOnly);
}

// Each INSERT sets a single column and leaves the others empty. A value that does not fit returns
// valueRefused and adds no record. Sixteen of the 32 cases fit, which is why the final count is
// 16.
TEST_F(ResultsTest, ValuesThatDoNotFitTheirKindCannotBeStored) {
  ASSERT_EQ(
      exec("CREATE TABLE v.db (s SMALLINT, i INTEGER, v VARCHAR(5), b BOOLEAN, f FLOAT, cur MONEY, "
           "n NUMERIC(6,2), d DATE, t TIME, ts TIMESTAMP, bl BLOB)"),
      code::ok)
      << errors();
  struct Case {
    const char* column;
    const char* value;
    bool fits;
  } cases[] = {
      {"s", "-32768", true},
      {"s", "32767", true},
      {"s", "40000", false},
      {"s", "1.5", false},
      {"i", "2147483647", true},
      {"i", "2147483648", false},
      {"i", "'12'", true},
      {"i", "'twelve'", false},
      {"v", "'abcde'", true},
      {"v", "'abcdef'", false},
      {"v", "'ґїєщф'", true},
      {"v", "x'01'", false},
      {"b", "true", true},
      {"b", "0", true},
      {"b", "2", false},
      {"b", "'yes'", false},
      {"f", "1.25", true},
      {"f", "'abc'", false},
      {"cur", "12", true},
      {"cur", "'1.5'", true},
      {"cur", "'much'", false},
      {"n", "12.5", true},
      {"n", "'x'", false},
      {"d", "'2024-02-29'", true},
      {"d", "'2023-02-29'", false},
      {"d", "'yesterday'", false},
      {"t", "'23:59:59'", true},
      {"t", "'25:00:00'", false},
      {"ts", "'2024-01-01 10:00:00'", true},
      {"ts", "'2024-01-01'", false},
      {"bl", "x'00ff'", true},
      {"bl", "'text'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.value);
    const Code got =
        exec(std::string("INSERT INTO v.db (") + c.column + ") VALUES (" + c.value + ")");
    EXPECT_EQ(got, c.fits ? code::ok : code::valueRefused) << errors();
  }
  // The count of stored rows must equal the number of fitting cases.
  EXPECT_EQ(query("SELECT count(*) FROM v.db").at(0).at(0), "16");
}

}  // namespace
}  // namespace enginetest
