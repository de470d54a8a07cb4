// A large live result before its count is finished: the first records come with an estimated
// count; moves, numbers and changes made meanwhile agree with SQLite's own answer for the same
// query; the background pieces finish the exact count and never keep a writer elsewhere out.
#include <sqlite3.h>

#include "engine/sql/text_rules.h"
#include "support/engine_fixture.h"
#include "support/second_run.h"

namespace enginetest {
namespace {
using namespace engine;

constexpr const char* kWhere = " WHERE v % 3 <> 0";
// A result's order given to the engine, and SQLite's own order for it, ties by rowid in the
// direction of the last term.
struct Order {
  const char* order;
  const char* raw;
};
// The same result unordered and ordered (walked along the table backwards).
constexpr Order kOrders[] = {{"", " ORDER BY rowid"},
                             {" ORDER BY k DESC", " ORDER BY k DESC, rowid DESC"}};
// Read from the end as well: unordered, and ordered along an index on (a, b) forwards and
// backwards, and on (a, b DESC) (ties by rowid as the index walk gives them): sort values with
// duplicates and without a value.
constexpr Order kEndOrders[] = {
    {"", " ORDER BY rowid"},
    {" ORDER BY a, b", " ORDER BY a, b, rowid"},
    {" ORDER BY a DESC, b DESC", " ORDER BY a DESC, b DESC, rowid DESC"},
    {" ORDER BY a, b DESC", " ORDER BY a, b DESC, rowid"}};

class EstimateTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(exec("CREATE TABLE n.db (k AUTOINC, v INTEGER, a INTEGER, b INTEGER)"), code::ok);
    // Ten thousand records with holes in the rowids, so that blocks and rowid ranges differ;
    // a and b repeat and are missing in some records.
    ASSERT_EQ(
        exec("INSERT INTO n.db (v, a, b) WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
             "FROM s WHERE x < 10000) SELECT x, CASE WHEN x % 11 = 0 THEN NULL ELSE x * 7 % 37 "
             "END, CASE WHEN x % 7 = 0 THEN NULL ELSE x * 13 % 5 END FROM s"),
        code::ok)
        << errors();
    ASSERT_EQ(exec("DELETE FROM n.db WHERE v % 97 = 5"), code::ok);
    ASSERT_EQ(exec("CREATE INDEX byAB ON n.db (a, b)"), code::ok) << errors();
    ASSERT_EQ(exec("CREATE INDEX byABDown ON n.db (a, b DESC)"), code::ok) << errors();
    ASSERT_EQ(sqlite3_open_v2(file("n.db").c_str(), &raw_, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    sqlite3_busy_timeout(raw_, 0);  // a lock held by the engine would fail at once
  }
  void TearDown() override {
    sqlite3_close(raw_);
    EngineTest::TearDown();
  }
  // SQLite's answer: the v of record n of the result, "" past its end.
  std::string rawAt(std::int64_t n) {
    sqlite3_stmt* s = nullptr;
    const std::string sql =
        "SELECT v FROM n" + where_ + rawOrder_ + " LIMIT 1 OFFSET " + std::to_string(n - 1);
    EXPECT_EQ(sqlite3_prepare_v2(raw_, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
    std::string v;
    if (sqlite3_step(s) == SQLITE_ROW) v = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    return v;
  }
  std::int64_t rawCount() {
    sqlite3_stmt* s = nullptr;
    const std::string sql = "SELECT count(*) FROM n" + where_;
    EXPECT_EQ(sqlite3_prepare_v2(raw_, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
    sqlite3_step(s);
    const std::int64_t n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return n;
  }
  // SQLite's answer for every record of the result, in order.
  std::vector<std::string> rawAll() {
    sqlite3_stmt* s = nullptr;
    const std::string sql = "SELECT v FROM n" + where_ + rawOrder_;
    EXPECT_EQ(sqlite3_prepare_v2(raw_, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
    std::vector<std::string> all;
    while (sqlite3_step(s) == SQLITE_ROW)
      all.push_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    return all;
  }
  std::unique_ptr<Cursor> openEstimated() {
    auto c = open(std::string("SELECT v FROM n.db") + kWhere + order_);
    EXPECT_TRUE(c->isLive());
    EXPECT_FALSE(c->isCountExact());
    return c;
  }
  static std::int64_t seq(Cursor& c) {
    std::int64_t n = -1;
    c.seqNo(n);
    return n;
  }
  static std::int64_t count(Cursor& c) {
    std::int64_t n = -1;
    c.recordCount(n);
    return n;
  }
  // Runs `pieces` background pieces (fewer if the count finishes first), or, for -1, finishes
  // the count.
  static void advance(Cursor& c, int pieces) {
    if (pieces < 0) {
      ASSERT_TRUE(finish(c));
      return;
    }
    bool finished = false;
    for (int i = 0; i < pieces && !finished; ++i) ASSERT_EQ(c.backgroundStep(finished), code::ok);
  }
  // Runs background pieces until the count is exact; false if it never finishes.
  static bool finish(Cursor& c) {
    for (int i = 0; i < 100000; ++i) {
      bool finished = false;
      if (c.backgroundStep(finished) != code::ok) return false;
      if (finished) return c.isCountExact();
    }
    return false;
  }

  sqlite3* raw_ = nullptr;
  std::string order_, rawOrder_ = kOrders[0].raw;  // the result's order, for the engine and SQLite
  std::string where_ = kWhere;
};

// Conditions whose first records promise a count near the truth and far above it, and none.
// One far below it (the records kept crowd at the end of the table) leaves too few numbers for
// moves by number deep into the result; steps from either end must still find every record.
constexpr const char* kLowEstimate = " WHERE v % 50 = 0 OR v > 8000";
const char* const kWheres[] = {kWhere, " WHERE v % 50 = 0 OR v < 1000", ""};

TEST_F(EstimateTest, MovesWhileEstimatedAgreeWithSqlite) {
  const std::int64_t total = rawCount();
  struct Move {
    Step op;
    std::int64_t n;     // the number for ReadAt and SeqNo
    std::int64_t want;  // the record number it lands on
  } moves[] = {
      {ReadAt, 1, 1},         {ReadAt, 64, 64},       {ReadAt, 65, 65},
      {SeqNo, 200, 200},      {Next, 0, 201},         {Prior, 0, 200},
      {SeqNo, total / 2, total / 2},                  {Prior, 0, total / 2 - 1},
      {ReadAt, total - 1, total - 1},                 {Last, 0, total},
      {SeqNo, 129, 129},      {Prior, 0, 128},        {ReadAt, total, total},
  };
  // The same moves on a result fresh from the open, part way through its background pieces,
  // and counted completely.
  for (int pieces : {0, 3, -1}) {
    SCOPED_TRACE(pieces);
    auto c = openEstimated();
    ASSERT_NO_FATAL_FAILURE(advance(*c, pieces));
    for (const Move& m : moves) {
      SCOPED_TRACE(m.want);
      Record r;
      ASSERT_NO_FATAL_FAILURE(step(*c, m.op, m.n, r));
      if (m.op != ReadAt) {
        EXPECT_EQ(seq(*c), m.want);
      }
      if (m.op == Last) {
        EXPECT_TRUE(c->isCountExact());
      }
      EXPECT_EQ(text(r), rawAt(m.want));
    }
    Record past;
    ASSERT_EQ(c->setToSeqNo(total), code::ok);
    EXPECT_EQ(c->next(nullptr), code::endOfData);
    EXPECT_EQ(c->readAt(total + 1, past), code::noSuchSeqNo);
    ASSERT_TRUE(finish(*c));
    EXPECT_EQ(count(*c), total);
  }
}

// Last before the count is exact reads the last records back from the end and numbers them
// back from the estimate, unordered or ordered along an index. Moves from there (Prior, PgUp,
// into the records not read yet, back to the start) give SQLite's records at the same place
// from the end or from the start; when the background finishes the count, the numbers become
// SQLite's and the current record stays.
TEST_F(EstimateTest, MovesFromTheEndAgreeWithSqlite) {
  enum Op { Last, Prior, Next, Back, ReadBack, Jump, Finish };
  struct Move {
    Op op;
    std::int64_t n;  // records back for Back, from the end for ReadBack, the number for Jump
    std::int64_t fromEnd;  // where it lands from the end (-1: numbered from the start)
  } moves[] = {
      {Last, 0, 0},      {Prior, 0, 1},       {Back, 20, 21},   {Back, 20, 41}, {Back, 50, 91},
      {Next, 0, 90},     {ReadBack, 300, 90}, {Back, 100, 190},  // past the records read at Last
      {Jump, 130, -1},    // just past the records walked at the open: walked to
      {Jump, 1000, -1},   // further: walked to, passing over whole blocks, up to the end's
      {Jump, -700, 700},  // near the end: read back from the end
      {Prior, 0, 701},   {Finish, 0, 701},    {Prior, 0, 702},  {Last, 0, 0},
  };
  for (const auto& [order, rawOrder] : kEndOrders) {
    rawOrder_ = rawOrder;
    for (const char* where : kWheres) {
      where_ = where;
      const std::vector<std::string> raw = rawAll();
      const auto total = static_cast<std::int64_t>(raw.size());
      for (int pieces : {0, 1}) {
        SCOPED_TRACE(where_ + order + " after " + std::to_string(pieces) + " background pieces");
        auto c = open("SELECT v FROM n.db" + where_ + order);
        ASSERT_NO_FATAL_FAILURE(advance(*c, pieces));
        const bool estimated = !c->isCountExact();
        for (const Move& m : moves) {
          SCOPED_TRACE(m.fromEnd);
          Record r;
          switch (m.op) {
            case Last:
              ASSERT_EQ(c->setToEnd(), code::ok) << errors();
              ASSERT_EQ(c->prior(&r), code::ok) << errors();
              EXPECT_EQ(seq(*c), count(*c));
              EXPECT_EQ(c->next(nullptr), code::endOfData);
              ASSERT_EQ(c->prior(nullptr), code::ok);
              // The first Last reads the end only: the count is still the estimate (unless a
              // background piece, which runs for a time, walked up to the end already).
              if (estimated && pieces == 0 && &m == &moves[0]) {
                EXPECT_FALSE(c->isCountExact());
              }
              break;
            case Prior:
              ASSERT_EQ(c->prior(&r), code::ok) << errors();
              break;
            case Next:
              ASSERT_EQ(c->next(&r), code::ok) << errors();
              break;
            case Back:
              ASSERT_EQ(c->setToSeqNo(seq(*c) - m.n), code::ok) << errors();
              ASSERT_EQ(c->current(r), code::ok) << errors();
              break;
            case ReadBack: {
              ASSERT_EQ(c->readAt(count(*c) - m.n, r), code::ok) << errors();
              EXPECT_EQ(text(r), raw[static_cast<std::size_t>(total - 1 - m.n)]);
              ASSERT_EQ(c->current(r), code::ok) << errors();
              break;
            }
            case Jump:
              ASSERT_EQ(c->setToSeqNo(m.n > 0 ? m.n : count(*c) + m.n), code::ok) << errors();
              ASSERT_EQ(c->current(r), code::ok) << errors();
              break;
            case Finish: {
              const std::int64_t before = seq(*c), counted = count(*c);
              std::int64_t from = 0;
              c->takeRenumbering(from);
              ASSERT_TRUE(finish(*c));
              const std::int64_t by = c->takeRenumbering(from);
              EXPECT_EQ(seq(*c), before + (before >= from ? by : 0));
              EXPECT_EQ(count(*c), counted + by);
              ASSERT_EQ(c->current(r), code::ok) << errors();
              break;
            }
          }
          const std::int64_t want = m.fromEnd < 0 ? m.n : total - m.fromEnd;
          EXPECT_EQ(text(r), raw[static_cast<std::size_t>(want - 1)]);
          if (c->isCountExact()) {
            EXPECT_EQ(seq(*c), want);
            EXPECT_EQ(count(*c), total);
          } else if (m.fromEnd >= 0) {
            EXPECT_EQ(count(*c) - seq(*c), m.fromEnd);
          }
        }
        EXPECT_TRUE(c->isCountExact());
        EXPECT_EQ(count(*c), total);
      }
    }
  }
}

// From the end back to the first record, and from the first to the last with the end read
// already: every record once, in SQLite's order, whatever the estimate was, and the numbers
// SQLite's from the moment the count is exact.
TEST_F(EstimateTest, StepsFromEitherEndMeetWithoutSkippingARecord) {
  for (const auto& [order, rawOrder] : kEndOrders) {
    rawOrder_ = rawOrder;
    for (const char* where : {kWheres[0], kWheres[1], kWheres[2], kLowEstimate}) {
      where_ = where;
      SCOPED_TRACE(where_ + order);
      const std::vector<std::string> raw = rawAll();
      const auto total = static_cast<std::int64_t>(raw.size());
      auto back = open("SELECT v FROM n.db" + where_ + order);
      ASSERT_EQ(back->setToEnd(), code::ok);
      Record r;
      std::int64_t k = total;
      for (; back->prior(&r) == code::ok; --k) {
        ASSERT_GE(k, 1);
        ASSERT_EQ(text(r), raw[static_cast<std::size_t>(k - 1)]) << "record " << k;
        if (back->isCountExact()) {
          ASSERT_EQ(seq(*back), k);
        }
      }
      EXPECT_EQ(k, 0);
      EXPECT_EQ(count(*back), total);

      auto forth = open("SELECT v FROM n.db" + where_ + order);
      ASSERT_EQ(forth->setToEnd(), code::ok);
      ASSERT_EQ(forth->setToBegin(), code::ok);
      for (k = 1; forth->next(&r) == code::ok; ++k) {
        ASSERT_LE(k, total);
        ASSERT_EQ(text(r), raw[static_cast<std::size_t>(k - 1)]) << "record " << k;
        ASSERT_EQ(seq(*forth), k);
      }
      EXPECT_EQ(k, total + 1);
      EXPECT_TRUE(forth->isCountExact());
      EXPECT_EQ(count(*forth), total);
    }
  }
}

// Background pieces walk on past the numbers an estimate far too low left between the walk
// and the records read from the end: those take their true numbers with the position on them.
TEST_F(EstimateTest, PiecesPastALowEstimateRenumberTheEnd) {
  // Four times the records, so that a piece ends before the end of the table.
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(exec("INSERT INTO n.db (v, a) SELECT v + 10000 * (1 + k % 3), a FROM n.db"), code::ok)
        << errors();
  where_ = kLowEstimate;
  for (const auto& [order, rawOrder] : kEndOrders) {
    SCOPED_TRACE(order);
    rawOrder_ = rawOrder;
    const std::vector<std::string> raw = rawAll();
    const auto total = static_cast<std::int64_t>(raw.size());
    auto c = open("SELECT v FROM n.db" + where_ + order);
    ASSERT_EQ(c->setToEnd(), code::ok);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(c->prior(nullptr), code::ok);
    ASSERT_FALSE(c->isCountExact());
    // The number a holder (the data set) keeps for the record, following each renumbering.
    std::int64_t held = seq(*c), from = 0;
    c->takeRenumbering(from);
    int pieces = 0;
    for (bool finished = false; !finished; ++pieces) {
      ASSERT_EQ(c->backgroundStep(finished), code::ok) << errors();
      const std::int64_t by = c->takeRenumbering(from);
      if (held >= from) held += by;
      EXPECT_EQ(seq(*c), held);
    }
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(count(*c), total);
    EXPECT_EQ(held, total - 2);  // the third record from the end
    Record r;
    ASSERT_EQ(c->current(r), code::ok);
    EXPECT_EQ(text(r), raw[static_cast<std::size_t>(total - 3)]);
  }
}

// Changes on records read from the end before the count, unordered and ordered: an edit needs
// no count, a delete moves the later records up, an insert at the end joins there, and
// re-reading keeps the record; the final count is SQLite's.
TEST_F(EstimateTest, ChangesAtTheEndBeforeTheCount) {
  for (const auto& [order, rawOrder] : kEndOrders) {
    SCOPED_TRACE(order);
    order_ = order;
    rawOrder_ = rawOrder;
    auto c = openEstimated();
    std::vector<std::string> raw = rawAll();
    ASSERT_EQ(c->setToEnd(), code::ok);
    ASSERT_EQ(c->prior(nullptr), code::ok);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(c->prior(nullptr), code::ok);
    // An edit of the fourth record from the end.
    Record r;
    ASSERT_EQ(c->lockRecord(r), code::ok) << errors();
    EXPECT_EQ(text(r), raw[raw.size() - 4]);
    r[0] = std::int64_t{-5};  // still kept by the condition
    ASSERT_EQ(c->modifyRecord(r, {true}), code::ok) << errors();
    EXPECT_FALSE(c->isCountExact());
    ASSERT_EQ(c->current(r), code::ok);
    EXPECT_EQ(text(r), "-5");
    // Deleting it: the record after it takes its number.
    const std::int64_t at = seq(*c), counted = count(*c);
    ASSERT_EQ(c->deleteRecord(), code::ok) << errors();
    EXPECT_EQ(seq(*c), at);
    EXPECT_EQ(count(*c), counted - 1);
    ASSERT_EQ(c->current(r), code::ok);
    EXPECT_EQ(text(r), raw[raw.size() - 3]);
    // Deleting the last record: the one before it is current.
    ASSERT_EQ(c->setToEnd(), code::ok);
    ASSERT_EQ(c->prior(nullptr), code::ok);
    ASSERT_EQ(c->deleteRecord(), code::ok) << errors();
    ASSERT_EQ(c->current(r), code::ok);
    EXPECT_EQ(text(r), raw[raw.size() - 2]);
    EXPECT_EQ(seq(*c), count(*c));
    // Re-reading keeps it.
    ASSERT_EQ(c->reread(), code::ok) << errors();
    ASSERT_EQ(c->current(r), code::ok);
    EXPECT_EQ(text(r), raw[raw.size() - 2]);
    EXPECT_EQ(seq(*c), count(*c));
    // Deleting a record near the start meanwhile: the end keeps its records.
    ASSERT_EQ(c->setToSeqNo(100), code::ok);
    ASSERT_EQ(c->deleteRecord(), code::ok) << errors();
    ASSERT_EQ(c->current(r), code::ok);
    EXPECT_EQ(text(r), raw[100]);
    ASSERT_EQ(c->setToEnd(), code::ok);
    ASSERT_EQ(c->prior(&r), code::ok);
    EXPECT_EQ(text(r), raw[raw.size() - 2]);
    EXPECT_EQ(seq(*c), count(*c));
    // An insert after the last record joins the end.
    const std::string lastBefore = raw[raw.size() - 2];
    ASSERT_EQ(c->setToEnd(), code::ok);
    Record blank;
    ASSERT_EQ(c->initRecord(blank), code::ok);
    blank[0] = std::int64_t{-7};
    ASSERT_EQ(c->insertRecord(blank), code::ok) << errors();
    EXPECT_TRUE(c->isCountExact());
    raw = rawAll();
    EXPECT_EQ(count(*c), static_cast<std::int64_t>(raw.size()));
    EXPECT_EQ(seq(*c), count(*c));
    ASSERT_EQ(c->current(r), code::ok);
    EXPECT_EQ(text(r), "-7");
    ASSERT_EQ(c->readAt(count(*c) - 1, r), code::ok);
    EXPECT_EQ(text(r), lastBefore);
  }
}

// Ordered results, walked along an index in pieces while their count is estimated, or sorted
// once where no index gives the order: the same moves give the records and numbers of SQLite's
// own ORDER BY ..., rowid (ties by rowid in the direction of the last term), and the same count;
// Last reads the end, numbered back from the estimate until the count is exact.
TEST_F(EstimateTest, OrderedMovesAgreeWithSqlite) {
  ASSERT_EQ(
      exec("CREATE TABLE o.db (k AUTOINC, a INTEGER, b INTEGER, t VARCHAR(12) COLLATE NOCASE, "
           "v INTEGER)"),
      code::ok)
      << errors();
  // Sort values with duplicates, no value in some records, text differing in case only, and
  // holes in the rowids.
  ASSERT_EQ(exec("INSERT INTO o.db (a, b, t, v) WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL "
                 "SELECT x + 1 FROM s WHERE x < 6000) SELECT CASE WHEN x % 11 = 0 THEN NULL ELSE "
                 "x % 37 END, CASE WHEN x % 7 = 0 THEN NULL ELSE x * 13 % 5 END, CASE WHEN x % 2 "
                 "= 0 THEN 'Ab' ELSE 'aB' END || (x % 40), x * 7919 % 6007 FROM s"),
            code::ok)
      << errors();
  ASSERT_EQ(exec("DELETE FROM o.db WHERE v % 89 = 3"), code::ok);
  ASSERT_EQ(exec("CREATE INDEX byAB ON o.db (a, b)"), code::ok) << errors();
  ASSERT_EQ(exec("CREATE INDEX byV ON o.db (v)"), code::ok) << errors();
  ASSERT_EQ(exec("CREATE INDEX byABDown ON o.db (a, b DESC)"), code::ok) << errors();
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file("o.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  ASSERT_EQ(registerTextRules(raw), SQLITE_OK);  // the engine's own order for text
  const auto rawKeys = [&](const std::string& tail) {
    std::vector<std::string> keys;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw, ("SELECT k FROM o" + tail).c_str(), -1, &s, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(raw);
    while (sqlite3_step(s) == SQLITE_ROW)
      keys.push_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    return keys;
  };
  struct Case {
    const char* query;  // after SELECT k, a, b, t, v FROM o.db
    const char* raw;    // after SELECT k FROM o
    bool estimated;     // walked in pieces along an index
  } cases[] = {
      {" ORDER BY v", " ORDER BY v, rowid", true},
      {" ORDER BY v DESC", " ORDER BY v DESC, rowid DESC", true},
      {" ORDER BY a, b", " ORDER BY a, b, rowid", true},
      {" ORDER BY a DESC, o.b DESC", " ORDER BY a DESC, b DESC, rowid DESC", true},
      // Ties in the direction the index gives them.
      {" ORDER BY a, b DESC", " ORDER BY a, b DESC, rowid", true},
      {" ORDER BY a DESC, b", " ORDER BY a DESC, b, rowid DESC", true},
      {" WHERE v % 3 <> 0 ORDER BY a, o.b", " WHERE v % 3 <> 0 ORDER BY a, b, rowid", true},
      // Terms by number and by the result's name for a column are that column's.
      {" WHERE v % 3 <> 0 ORDER BY 2, b", " WHERE v % 3 <> 0 ORDER BY a, b, rowid", true},
      {" WHERE v < 90 ORDER BY v DESC", " WHERE v < 90 ORDER BY v DESC, rowid DESC", false},
      {" ORDER BY t", " ORDER BY t COLLATE TARVELIN_NOCASE, rowid", false},
      {" WHERE a IS NULL ORDER BY t DESC, v",
       " WHERE a IS NULL ORDER BY t COLLATE TARVELIN_NOCASE DESC, v, rowid", false},
      {" ORDER BY v % 10, v -- last digit first", " ORDER BY v % 10, v", false},
      {" ORDER BY a DESC NULLS FIRST, v;", " ORDER BY a DESC NULLS FIRST, v", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.query);
    const std::vector<std::string> want = rawKeys(k.raw);
    const auto total = static_cast<std::int64_t>(want.size());
    ASSERT_GT(total, 40);
    const std::int64_t p200 = std::min<std::int64_t>(200, total - 1),
                       p129 = std::min<std::int64_t>(129, total);
    struct Move {
      Step op;
      std::int64_t n;  // the number for ReadAt and SeqNo; where it lands for the others
      // Numbered back from the count while it is an estimate: the same place from the end.
      bool fromEnd = false;
    } moves[] = {
        {ReadAt, 1},
        {ReadAt, std::min<std::int64_t>(64, total)},
        {SeqNo, p200},
        {Next, p200 + 1},
        {Prior, p200},
        {SeqNo, total / 2},
        {Prior, total / 2 - 1},
        {Reread, total / 2 - 1},
        {Last, total, true},
        {Prior, total - 1, true},
        {ReadAt, total - 2, true},
        {SeqNo, p129},
        {Prior, p129 - 1},
        {ReadAt, total, true},
    };
    for (int pieces : {0, 3, -1}) {
      SCOPED_TRACE(pieces);
      auto c = open(std::string("SELECT k, a, b, t, v FROM o.db") + k.query);
      ASSERT_TRUE(c->isLive());
      EXPECT_EQ(c->isCountExact(), !k.estimated);
      ASSERT_NO_FATAL_FAILURE(advance(*c, pieces));
      for (const Move& m : moves) {
        SCOPED_TRACE(m.n);
        Record r;
        const bool back = m.fromEnd && !c->isCountExact();
        const std::int64_t n = back ? count(*c) - (total - m.n) : m.n;
        ASSERT_NO_FATAL_FAILURE(step(*c, m.op, n, r));
        // Read from the end: the count is still the estimate.
        if (m.op == Last && k.estimated && pieces == 0) {
          EXPECT_FALSE(c->isCountExact());
        }
        if (m.op != ReadAt && (m.fromEnd && !c->isCountExact())) {
          EXPECT_EQ(count(*c) - seq(*c), total - m.n);
        } else if (m.op != ReadAt) {
          EXPECT_EQ(seq(*c), m.n);
        }
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(text(r[0]), want[static_cast<std::size_t>(m.n - 1)]);
      }
      ASSERT_TRUE(finish(*c));
      EXPECT_EQ(count(*c), total);
      Record past;
      EXPECT_EQ(c->readAt(total + 1, past), code::noSuchSeqNo);
      std::vector<std::string> got;
      for (const auto& row : allRows(*c)) got.push_back(row[0]);
      EXPECT_EQ(got, want);
    }
  }
  sqlite3_close(raw);
}

// Unordered and ordered alike: the estimate at the open is near the truth, and the background
// pieces finish the count and key every record in order.
TEST_F(EstimateTest, TheEstimateIsCloseAndTheBackgroundFinishesTheCount) {
  for (const auto& o : kOrders) {
    SCOPED_TRACE(o.order);
    order_ = o.order;
    rawOrder_ = o.raw;
    auto c = openEstimated();
    const std::int64_t total = rawCount();
    EXPECT_GT(count(*c), total * 9 / 10);
    EXPECT_LT(count(*c), total * 11 / 10);
    ASSERT_TRUE(finish(*c));
    EXPECT_EQ(count(*c), total);
    // Every record in order, numbered from 1.
    Record r;
    std::int64_t n = 0;
    while (c->next(&r) == code::ok) {
      ++n;
      if (n % 499 == 0) {
        EXPECT_EQ(text(r), rawAt(n));
      }
    }
    EXPECT_EQ(n, total);
  }
}

// A term by the result's name for a column orders by that column, so its index serves it.
TEST_F(EstimateTest, AnOrderByTheResultsNameForAColumnWalksItsIndex) {
  auto c = open(std::string("SELECT v, k AS id FROM n.db") + kWhere + " ORDER BY id DESC");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->isCountExact());
  rawOrder_ = " ORDER BY k DESC";
  ASSERT_TRUE(finish(*c));
  const std::int64_t total = rawCount();
  EXPECT_EQ(count(*c), total);
  Record r;
  for (std::int64_t n = 1; n <= total; n += 97) {
    ASSERT_EQ(c->readAt(n, r), code::ok) << errors();
    EXPECT_EQ(text(r[0]), rawAt(n)) << n;
  }
}

// A condition that costs tens of microseconds a record makes the background pieces stop at
// their time limit part way through their range: the walk goes on from the last record kept,
// and the count and every record still agree with SQLite.
TEST_F(EstimateTest, PiecesCutShortByTheirTimeLimitLoseNoRecord) {
  auto c = open(std::string("SELECT v FROM n.db") + kWhere +
                " AND length(hex(zeroblob(20000 + v % 2))) > 0");
  ASSERT_TRUE(c);
  ASSERT_TRUE(finish(*c));
  const std::int64_t total = rawCount();
  EXPECT_EQ(count(*c), total);
  Record r;
  for (std::int64_t n = 1; n <= total; n += 97) {
    ASSERT_EQ(c->readAt(n, r), code::ok) << errors();
    EXPECT_EQ(text(r), rawAt(n)) << n;
  }
}

TEST_F(EstimateTest, AWriterElsewhereIsNeverKeptOutBetweenPieces) {
  auto c = openEstimated();
  Record r;
  ASSERT_EQ(c->readAt(10, r), code::ok);
  for (bool finished = false; !finished;) {
    // What a second running copy does to post its record: a write transaction, committed.
    ASSERT_EQ(sqlite3_exec(raw_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw_, "UPDATE n SET v = v WHERE rowid = 2", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(raw_);
    ASSERT_EQ(c->backgroundStep(finished), code::ok) << errors();
  }
  EXPECT_EQ(count(*c), rawCount());
}

// A second running copy of the program, a process of its own, edits records while this one
// finishes its count, unordered and ordered: it takes the record lock and posts its change
// between every two pieces.
TEST_F(EstimateTest, ASecondProcessLocksAndPostsWhileTheCountRuns) {
  // Enough records for several pieces, written before the second copy starts.
  ASSERT_EQ(exec("INSERT INTO n.db (v) SELECT v + 10000 * k FROM n.db WHERE k < 9000"), code::ok)
      << errors();
  for (const auto& [order, rawOrder] : kOrders) {
    SCOPED_TRACE(order);
    order_ = order;
    rawOrder_ = rawOrder;
    // Each request: lock record n, write its v back increased by three (it stays in the
    // result), report the outcome.
    std::int64_t n = 1;
    SecondRunProcess second("SELECT k, v FROM n.db", [&](Cursor& cur) {
      Record r;
      const std::int64_t at = std::exchange(n, n + 37);
      if (cur.setToSeqNo(at) != code::ok || cur.lockRecord(r) != code::ok) return 'L';
      r[1] = std::get<std::int64_t>(r[1]) + 3;
      return cur.modifyRecord(r, {false, true}) == code::ok ? 'K' : 'P';
    });
    auto c = openEstimated();
    int pieces = 0;
    for (bool finished = false; !finished; ++pieces) {
      EXPECT_EQ(second.ask(), 'K') << "piece " << pieces << " (L: lock refused, P: post failed)";
      ASSERT_EQ(c->backgroundStep(finished), code::ok) << errors();
    }
    EXPECT_EQ(second.ask(), 'K');
    EXPECT_TRUE(second.finish());
    EXPECT_GT(pieces, 1) << "the count was never in pieces";
    EXPECT_EQ(count(*c), rawCount());
    Record r;
    ASSERT_EQ(c->readAt(1, r), code::ok);
    EXPECT_EQ(text(r), rawAt(1));
  }
  rawOrder_ = kOrders[0].raw;
  EXPECT_EQ(rawAt(1), "7") << "the second copy's changes are read";  // 1, then 4, then 7
}

TEST_F(EstimateTest, ChangesKeepTheNumberingWhileEstimated) {
  for (const auto& [order, rawOrder] : kOrders) {
    SCOPED_TRACE(order);
    order_ = order;
    rawOrder_ = rawOrder;
    auto c = openEstimated();
    // Deleting the first record of a block, the last of one, and one inside.
    for (std::int64_t n : {65, 128, 300}) {
      SCOPED_TRACE(n);
      const std::string next = rawAt(n + 1);
      ASSERT_EQ(c->setToSeqNo(n), code::ok);
      ASSERT_EQ(c->deleteRecord(), code::ok) << errors();
      Record r;
      ASSERT_EQ(c->current(r), code::ok);
      EXPECT_EQ(text(r), next);
      EXPECT_EQ(seq(*c), n);
      ASSERT_EQ(c->readAt(n - 1, r), code::ok);
      EXPECT_EQ(text(r), rawAt(n - 1));
      ASSERT_EQ(c->readAt(n + 100, r), code::ok);
      EXPECT_EQ(text(r), rawAt(n + 100));
    }
    // An insert joins before the current record and keeps that place.
    ASSERT_EQ(c->setToSeqNo(500), code::ok);
    const std::string at500 = rawAt(500);
    Record blank;
    ASSERT_EQ(c->initRecord(blank), code::ok);
    blank[0] = std::int64_t{-7};
    ASSERT_EQ(c->insertRecord(blank), code::ok) << errors();
    EXPECT_EQ(seq(*c), 500);
    EXPECT_TRUE(c->isCountExact());
    Record r;
    ASSERT_EQ(c->readAt(500, r), code::ok);
    EXPECT_EQ(text(r), "-7");
    ASSERT_EQ(c->readAt(501, r), code::ok);
    EXPECT_EQ(text(r), at500);
    EXPECT_EQ(count(*c), rawCount());
  }
}

// An edit that changes the value a result is ordered by leaves the record at its place (and
// number) until the result is read again, which then finds it at its new place: a record
// walked from the start, and one read from the end (whose number becomes the true one).
TEST_F(EstimateTest, AnEditedSortValueKeepsItsPlaceUntilReread) {
  ASSERT_EQ(exec("CREATE INDEX byV ON n.db (v)"), code::ok) << errors();
  order_ = " ORDER BY v DESC";
  rawOrder_ = " ORDER BY v DESC, rowid DESC";
  const std::int64_t total = rawCount();
  const struct {
    std::int64_t at;        // the record's number, from the end when 0 or less
    std::int64_t value;     // its new v
    std::int64_t rereadAt;  // its number after re-reading, from the end when 0 or less
  } cases[] = {{300, 100000, 1}, {-3, -100000, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.at);
    const std::int64_t at = k.at > 0 ? k.at : total + k.at;
    const std::string first = rawAt(1), last = rawAt(total), next = rawAt(at + 1);
    auto c = openEstimated();
    if (k.at > 0) {
      ASSERT_EQ(c->setToSeqNo(at), code::ok);
    } else {
      ASSERT_EQ(c->setToEnd(), code::ok);
      for (std::int64_t i = k.at; i <= 0; ++i) ASSERT_EQ(c->prior(nullptr), code::ok);
    }
    Record r;
    ASSERT_EQ(c->lockRecord(r), code::ok) << errors();
    r[0] = k.value;
    ASSERT_EQ(c->modifyRecord(r, {true}), code::ok) << errors();
    EXPECT_EQ(rawAt(k.value > 0 ? 1 : total), std::to_string(k.value));
    ASSERT_EQ(c->current(r), code::ok);
    EXPECT_EQ(text(r), std::to_string(k.value));
    EXPECT_EQ(seq(*c), at);
    ASSERT_EQ(c->readAt(1, r), code::ok);
    EXPECT_EQ(text(r), first);
    ASSERT_EQ(c->readAt(at + 1, r), code::ok);
    EXPECT_EQ(text(r), next);
    ASSERT_EQ(c->readAt(total, r), code::ok);
    EXPECT_EQ(text(r), last);
    ASSERT_EQ(c->reread(), code::ok) << errors();
    EXPECT_EQ(seq(*c), k.rereadAt > 0 ? k.rereadAt : count(*c) + k.rereadAt);
    ASSERT_EQ(c->current(r), code::ok);
    EXPECT_EQ(text(r), std::to_string(k.value));
    ASSERT_TRUE(finish(*c));
    EXPECT_EQ(count(*c), total);
  }
}

TEST_F(EstimateTest, RereadFindsTheSameRecordFarIntoTheResult) {
  for (const auto& [order, rawOrder] : kOrders) {
    SCOPED_TRACE(order);
    order_ = order;
    rawOrder_ = rawOrder;
    auto c = openEstimated();
    ASSERT_EQ(c->setToSeqNo(3000), code::ok);
    Record before;
    ASSERT_EQ(c->current(before), code::ok);
    // Three records before it go.
    const std::string gone = std::string("DELETE FROM n WHERE rowid IN (SELECT rowid FROM n") +
                             kWhere + rawOrder_ + " LIMIT 3)";
    ASSERT_EQ(sqlite3_exec(raw_, gone.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(c->reread(), code::ok) << errors();
    Record after;
    ASSERT_EQ(c->current(after), code::ok);
    EXPECT_EQ(text(after), text(before));
    EXPECT_EQ(seq(*c), 2997);
    EXPECT_EQ(text(after), rawAt(2997));
    EXPECT_FALSE(c->isCountExact()) << "the record was looked for by walking everything";
  }
}

}  // namespace
}  // namespace enginetest
