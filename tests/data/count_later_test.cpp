// A large result whose count the engine first estimates: the data set shows and moves through
// it at once, the count is finished in idle-time pieces, and the links hear of the exact count
// with one data change notice. Records, numbers and flags meanwhile are those of the same
// result counted at open.
#include <gtest/gtest.h>

#include <functional>

#include "data/Prompts.h"
#include "data/TDataSource.h"
#include "support/RecordingLink.h"
#include "support/TempAlias.h"

namespace {

// Idle time the test hands out piece by piece.
class ManualIdle : public TIdleWork {
 public:
  void request(const void* owner, std::function<bool()> step) override {
    this->owner = owner;
    this->step = std::move(step);
  }
  void cancel(const void* owner) override {
    if (owner == this->owner) step = nullptr;
  }
  bool pending() const { return static_cast<bool>(step); }
  // Runs one piece; false when nothing was pending.
  bool runOne() {
    if (!step) return false;
    if (!step()) step = nullptr;
    return true;
  }
  const void* owner = nullptr;
  std::function<bool()> step;
};

class CountLaterTest : public ::testing::Test {
 protected:
  static constexpr const char* kSql = "SELECT N FROM many.db WHERE N % 7 <> 3";
  void SetUp() override {
    alias.exec("CREATE TABLE many.db (N INTEGER)");
    alias.exec(
        "INSERT INTO many.db (N) WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s "
        "WHERE x < 20000) SELECT x FROM s");
    counted = alias.open(kSql);  // no idle time yet: counted within the open
    countedSource.setDataSet(counted.get());
    alias.session().setIdleWork(&idle);
    estimated = alias.query(kSql);
    source.setDataSet(estimated.get());
  }
  void TearDown() override {
    estimated->Close();
    alias.session().setIdleWork(nullptr);
  }
  static std::string n(TQuery& q) { return q.fieldByName("N")->asString(); }
  // The same query opened twice: `whole` counted (or copied) within its open, `later` with idle
  // time to finish it in pieces, each shown through a link of ten rows; `later` is not open yet.
  struct SideBySide {
    std::unique_ptr<TQuery> whole, later;
    TDataSource wholeSource, laterSource;
    RecordingLink wholeLink, link;
  };
  std::unique_ptr<SideBySide> sideBySide(const std::string& sql) {
    auto s = std::make_unique<SideBySide>();
    alias.session().setIdleWork(nullptr);
    s->whole = alias.open(sql);
    alias.session().setIdleWork(&idle);
    s->later = alias.query(sql);
    s->wholeSource.setDataSet(s->whole.get());
    s->laterSource.setDataSet(s->later.get());
    for (auto [link, source] :
         {std::pair{&s->wholeLink, &s->wholeSource}, std::pair{&s->link, &s->laterSource}}) {
      link->setBufferCount(10);
      link->setDataSource(source);
      link->events.clear();
    }
    return s;
  }
  // Runs the idle pieces until none is left: until the last, the count of `q` stays inexact
  // and `link` hears nothing. Returns how many pieces ran.
  int settleInPieces(TQuery& q, RecordingLink& link) {
    int pieces = 0;
    while (idle.runOne()) {
      ++pieces;
      if (idle.pending()) {
        EXPECT_FALSE(q.recordCountExact());
        EXPECT_TRUE(link.events.empty());
      }
    }
    return pieces;
  }

  TempAlias alias;
  ManualIdle idle;
  std::unique_ptr<TQuery> counted, estimated;
  TDataSource source, countedSource;
};

TEST_F(CountLaterTest, MovesBeforeTheCountIsExactMatchTheCountedResult) {
  RecordingLink link(&source, 10), countedLink(&countedSource, 10);
  estimated->Open();
  ASSERT_TRUE(counted->recordCountExact());
  ASSERT_FALSE(estimated->recordCountExact());
  ASSERT_TRUE(idle.pending());
  const std::int64_t total = counted->recordCount();
  struct Move {
    const char* name;
    std::function<void(TQuery&)> act;
  } moves[] = {
      {"Next", [](TQuery& q) { q.Next(); }},
      {"moveBy 300", [](TQuery& q) { q.moveBy(300); }},
      {"setRecNo 9000", [](TQuery& q) { q.setRecNo(9000); }},
      {"moveBy -64", [](TQuery& q) { q.moveBy(-64); }},
      {"setRecNo past the end", [total](TQuery& q) { q.setRecNo(total + 5); }},
      {"Last", [](TQuery& q) { q.Last(); }},
      {"moveBy 5 at the end", [](TQuery& q) { q.moveBy(5); }},
      {"First", [](TQuery& q) { q.First(); }},
      {"Prior at the start", [](TQuery& q) { q.Prior(); }},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.name);
    m.act(*counted);
    m.act(*estimated);
    EXPECT_EQ(estimated->recNo(), counted->recNo());
    EXPECT_EQ(n(*estimated), n(*counted));
    EXPECT_EQ(estimated->bof(), counted->bof());
    EXPECT_EQ(estimated->eof(), counted->eof());
    EXPECT_EQ(link.rows("N"), countedLink.rows("N"));
  }
  EXPECT_TRUE(estimated->recordCountExact());  // Last needed it
  EXPECT_EQ(estimated->recordCount(), total);
}

// Last before the count reads the end at once: its records are numbered back from the estimate.
// When the background finishes the count they take their true numbers: the current record and
// the rows shown stay, recNo becomes the exact one, and the links hear of it once. The same for
// a result ordered along an index, whose end is read by the index walked backwards.
TEST_F(CountLaterTest, LastBeforeTheCountKeepsItsRecordWhenTheCountSettles) {
  alias.exec("CREATE INDEX byN ON many.db (N)");
  for (const std::string& sql : {std::string(kSql), std::string(kSql) + " ORDER BY N DESC"}) {
    SCOPED_TRACE(sql);
    const auto pair = sideBySide(sql);
    auto &whole = pair->whole, &later = pair->later;
    RecordingLink &link = pair->link, &wholeLink = pair->wholeLink;
    later->Open();
    ASSERT_FALSE(later->recordCountExact());
    for (auto* q : {whole.get(), later.get()}) {
      q->Last();
      q->moveBy(-3);
      q->moveBy(-12);
      q->moveBy(2);
    }
    EXPECT_FALSE(later->recordCountExact()) << "Last walked the whole result";
    EXPECT_EQ(later->recordCount() - later->recNo(), whole->recordCount() - whole->recNo());
    EXPECT_EQ(n(*later), n(*whole));
    EXPECT_EQ(link.rows("N"), wholeLink.rows("N"));
    EXPECT_FALSE(later->eof());
    const std::int64_t numberedBack = later->recNo();
    link.take();
    while (idle.runOne()) {
    }
    EXPECT_NE(later->recNo(), numberedBack) << "the estimate was exact: nothing was renumbered";
    ASSERT_TRUE(later->recordCountExact());
    EXPECT_EQ(later->recordCount(), whole->recordCount());
    EXPECT_EQ(later->recNo(), whole->recNo());
    EXPECT_EQ(n(*later), n(*whole));
    EXPECT_EQ(link.rows("N"), wholeLink.rows("N"));
    EXPECT_EQ(link.take(), (std::vector<std::string>{"changed"}));
    // Moves from there use the exact numbers.
    for (auto* q : {whole.get(), later.get()}) q->moveBy(-30);
    EXPECT_EQ(later->recNo(), whole->recNo());
    EXPECT_EQ(link.rows("N"), wholeLink.rows("N"));
    later->Close();
  }
}

// Refresh before the count keeps the current record, whatever the grid's rows read on the way:
// after Last and a step back, after a delete near the end, and after a move into the middle,
// unordered and ordered along an index.
TEST_F(CountLaterTest, RefreshBeforeTheCountKeepsTheCurrentRecord) {
  alias.exec("CREATE INDEX byN ON many.db (N)");
  const struct {
    const char* name;
    std::function<void(TQuery&)> move;
    bool deletes;  // the record there is deleted first (through the estimated result)
  } cases[] = {
      {"Last", [](TQuery& q) { q.Last(); }, false},
      {"Last, back 3", [](TQuery& q) { q.Last(), q.moveBy(-3); }, false},
      {"Last, back 2, delete", [](TQuery& q) { q.Last(), q.moveBy(-2); }, true},
      {"to 5000", [](TQuery& q) { q.setRecNo(5000); }, false},
  };
  for (const std::string& sql : {std::string(kSql), std::string(kSql) + " ORDER BY N DESC"})
    for (const auto& k : cases) {
      SCOPED_TRACE(sql + ": " + k.name);
      const auto pair = sideBySide(sql);
      auto &whole = pair->whole, &later = pair->later;
      RecordingLink &link = pair->link, &wholeLink = pair->wholeLink;
      later->Open();
      ASSERT_FALSE(later->recordCountExact());
      k.move(*whole);
      k.move(*later);
      if (k.deletes) later->Delete();
      const std::string current = n(*later);
      const std::int64_t fromEnd = later->recordCount() - later->recNo();
      whole->Refresh();
      later->Refresh();
      if (!k.deletes) {
        EXPECT_EQ(current, n(*whole));
      }
      EXPECT_EQ(n(*later), current);
      if (later->recordCountExact()) {
        EXPECT_EQ(later->recNo(), whole->recNo());
      } else if (fromEnd < 10) {
        EXPECT_EQ(later->recordCount() - later->recNo(), fromEnd);
      }
      EXPECT_EQ(link.rows("N"), wholeLink.rows("N"));
      while (idle.runOne()) {
      }
      EXPECT_EQ(later->recNo(), whole->recNo());
      EXPECT_EQ(n(*later), n(*whole));
      EXPECT_EQ(link.rows("N"), wholeLink.rows("N"));
      later->Close();
    }
}

TEST_F(CountLaterTest, TheExactCountArrivesInPiecesWithOneDataChangeNotice) {
  RecordingLink link(&source, 10);
  estimated->Open();
  EXPECT_EQ(link.take(), (std::vector<std::string>{"active"}));
  const std::int64_t estimate = estimated->recordCount();
  EXPECT_GT(estimate, 10);
  estimated->moveBy(3);
  link.take();
  EXPECT_GT(settleInPieces(*estimated, link), 1);
  EXPECT_TRUE(estimated->recordCountExact());
  EXPECT_EQ(estimated->recordCount(), counted->recordCount());
  EXPECT_EQ(link.take(), (std::vector<std::string>{"changed"}));
  EXPECT_EQ(estimated->recNo(), 4);
  // Closing stops the work of a result still being counted.
  estimated->Close();
  estimated->Open();
  EXPECT_TRUE(idle.pending());
  estimated->Close();
  EXPECT_FALSE(idle.pending());
}

// A read-only result (here GROUP BY) shows its first records at once while the engine copies
// the rest; moves and numbers meanwhile are those of the result copied at open, and the links
// hear of the exact count with one data change notice.
TEST_F(CountLaterTest, ACopiedResultShowsFirstAndSettlesWithOneNotice) {
  const char* sql = "SELECT N, count(*) AS C FROM many.db GROUP BY N";
  const auto pair = sideBySide(sql);  // whole: copied within the open
  auto &whole = pair->whole, &copied = pair->later;
  RecordingLink &link = pair->link, &wholeLink = pair->wholeLink;
  copied->Open();
  ASSERT_TRUE(whole->recordCountExact());
  ASSERT_FALSE(copied->recordCountExact());
  EXPECT_EQ(link.take(), (std::vector<std::string>{"active"}));
  const auto same = [&] {
    EXPECT_EQ(copied->recNo(), whole->recNo());
    EXPECT_EQ(n(*copied), n(*whole));
    EXPECT_EQ(copied->fieldByName("C")->asString(), "1");
    EXPECT_EQ(link.rows("N"), wholeLink.rows("N"));
  };
  for (auto* q : {whole.get(), copied.get()}) q->moveBy(40);
  same();
  link.take();
  EXPECT_GT(settleInPieces(*copied, link), 1);
  ASSERT_TRUE(copied->recordCountExact());
  EXPECT_EQ(copied->recordCount(), whole->recordCount());
  EXPECT_EQ(link.take(), (std::vector<std::string>{"changed"}));
  same();
  for (auto* q : {whole.get(), copied.get()}) q->Last();
  same();
  EXPECT_TRUE(copied->eof() == whole->eof());
  copied->Close();
}

}  // namespace
