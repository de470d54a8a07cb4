// The record grid's scroll bars: the vertical bar over a numbered result (range, page, position
// and the moves of its thumb, lines and pages), over a result the engine does not number (five
// positions), and horizontal scrolling that keeps the indicator and the current column in view.
#include <QScrollBar>
#include <QTest>

#include "data/Exceptions.h"
#include "data/TField.h"
#include "data/TSession.h"
#include "forms/IdleWork.h"
#include "support/GridFixture.h"

namespace gridtest {
namespace {

// A read-only result of the numbers 1..n whose cursor says it does not number its records.
class UnnumberedCursor : public engine::Cursor {
 public:
  explicit UnnumberedCursor(int n) : n_(n), columns_{{"N", engine::FieldKind::Integer}} {}
  const std::vector<engine::ColumnDesc>& columns() const override { return columns_; }
  bool isLive() const override { return false; }
  bool isTempCopy() const override { return true; }
  bool isNumbered() const override { return false; }
  engine::Code setToBegin() override { return pos_ = 0, engine::code::ok; }
  engine::Code setToEnd() override { return pos_ = n_ + 1, engine::code::ok; }
  engine::Code next(engine::Record* out) override {
    if (pos_ >= n_) return pos_ = n_ + 1, engine::code::endOfData;
    ++pos_;
    if (out) *out = {std::int64_t(pos_)};
    return engine::code::ok;
  }
  engine::Code prior(engine::Record* out) override {
    if (pos_ <= 1) return pos_ = 0, engine::code::beginningOfData;
    --pos_;
    if (out) *out = {std::int64_t(pos_)};
    return engine::code::ok;
  }
  engine::Code current(engine::Record& out) override {
    if (pos_ < 1 || pos_ > n_) return engine::code::noCurrentRecord;
    return out = {std::int64_t(pos_)}, engine::code::ok;
  }
  engine::Code readAt(std::int64_t s, engine::Record& out) override {
    if (s < 1 || s > n_) return engine::code::noSuchSeqNo;
    return out = {s}, engine::code::ok;
  }
  engine::Code recordCount(std::int64_t& c) override { return c = n_, engine::code::ok; }
  engine::Code seqNo(std::int64_t& s) override { return s = pos_, engine::code::ok; }
  engine::Code setToSeqNo(std::int64_t s) override {
    if (s < 1 || s > n_) return engine::code::noSuchSeqNo;
    return pos_ = s, engine::code::ok;
  }
  engine::Code reread() override { return engine::code::ok; }
  engine::Code lockRecord(engine::Record&) override { return engine::code::readOnlyResult; }
  engine::Code modifyRecord(const engine::Record&, const std::vector<bool>&) override {
    return engine::code::readOnlyResult;
  }
  engine::Code releaseLock() override { return engine::code::ok; }
  engine::Code initRecord(engine::Record&) override { return engine::code::readOnlyResult; }
  engine::Code insertRecord(const engine::Record&) override { return engine::code::readOnlyResult; }
  engine::Code deleteRecord() override { return engine::code::readOnlyResult; }

 private:
  std::int64_t n_;
  std::int64_t pos_ = 0;
  std::vector<engine::ColumnDesc> columns_;
};

class UnnumberedSet : public TDataSet {
 public:
  UnnumberedSet() : TDataSet("Unnumbered") {}
  ~UnnumberedSet() override { Close(); }

 protected:
  std::unique_ptr<engine::Cursor> openCursor() override {
    return std::make_unique<UnnumberedCursor>(100);
  }
  void check(engine::Code code) override {
    if (code != engine::code::ok) throw EDatabaseError("engine code " + std::to_string(code));
  }
};

class GridScroll : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    const std::string t_scroll =
        makeTable("scroll", "Id INTEGER, Name VARCHAR(20)",
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
                  "SELECT i, 'Name ' || i FROM n");
    open("SELECT * FROM " + t_scroll);
    rows = grid->visibleRowCount();
    bar = grid->verticalScrollBar();
  }
  void releaseThumbAt(int pos) {
    bar->setSliderDown(true);
    bar->setSliderPosition(pos);
    bar->setSliderDown(false);
  }
  int current(const char* field = "Id") { return std::stoi(currentText(field)); }
  // Opens `where` over a table of the Ids 1..30000, too large to count at open: the session
  // finishes the count in idle time, which countInIdleTime lets run.
  void openBig(const std::string& where) {
    const std::string big =
        makeTable("big", "Id INTEGER",
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
                  "SELECT i FROM n");
    TSession::defaultSession().setIdleWork(&idle);
    open("SELECT * FROM " + big + " " + where);
  }
  void countInIdleTime() {
    for (int i = 0; i < 100000 && idle.pending(); ++i) QApplication::processEvents();
  }
  void TearDown() override {
    GridTest::TearDown();
    TSession::defaultSession().setIdleWork(nullptr);
  }
  IdleWork idle;
  int rows = 0;
  QScrollBar* bar = nullptr;
};

TEST_F(GridScroll, NumberedBarSpansTheRecordsWithAPageOfRows) {
  // Positions 1..count with a page of the visible rows: in the window system's terms a range
  // of 1 to count + rows - 1 with the page at the current record's number.
  EXPECT_EQ(bar->minimum(), 1);
  EXPECT_EQ(bar->maximum() + bar->pageStep() - 1, 30 + rows - 1);
  EXPECT_EQ(bar->pageStep(), rows);
  EXPECT_EQ(bar->value(), 1);
  EXPECT_TRUE(bar->isVisible());
  key(Qt::Key_Down);
  EXPECT_EQ(bar->value(), 2);
  key(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(bar->value(), 30);
}

TEST_F(GridScroll, NumberedBarMovesByThumbLinesAndPages) {
  struct Case {
    const char* name;
    std::function<void()> act;
    int record;
  };
  const Case cases[] = {
      {"thumb at 15", [&] { releaseThumbAt(15); }, 15},
      {"thumb at 1", [&] { releaseThumbAt(1); }, 1},
      {"thumb at the count", [&] { releaseThumbAt(30); }, 30},
      {"line down below the bottom row",
       [&] {
         query.First();
         bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
       },
       rows + 1},
      {"line up above the top row",
       [&] {
         query.Last();
         bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
       },
       30 - rows},
      {"page down",
       [&] {
         query.First();
         bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
       },
       1 + rows},
      {"page up",
       [&] {
         query.Last();
         bar->triggerAction(QAbstractSlider::SliderPageStepSub);
       },
       30 - rows},
  };
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(current(), c.record) << c.name;
    EXPECT_EQ(bar->value(), c.record) << c.name;
  }
  releaseThumbAt(15);
  EXPECT_EQ(grid->currentRow(), (rows - 1) / 2) << "a record reached by number sits mid-grid";
}

// A result too large to count at open: its count is finished in idle time.
TEST_F(GridScroll, TheBarSettlesOnTheRecordNumbersOnceTheCountIsExact) {
  openBig("WHERE Id % 4 <> 1");
  ASSERT_FALSE(query.recordCountExact());
  // Meanwhile the bar shows the beginning, the end and between, and moves work.
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 4);
  EXPECT_EQ(bar->value(), 0);
  key(Qt::Key_PageDown);
  key(Qt::Key_PageDown);
  EXPECT_EQ(bar->value(), 2);
  EXPECT_EQ(query.recNo(), 1 + 2 * rows);
  countInIdleTime();
  ASSERT_TRUE(query.recordCountExact());
  EXPECT_EQ(query.recordCount(), 22500);
  EXPECT_EQ(bar->minimum(), 1);
  EXPECT_EQ(bar->maximum() + bar->pageStep() - 1, 22500 + rows - 1);
  EXPECT_EQ(bar->pageStep(), rows);
  EXPECT_EQ(bar->value(), 1 + 2 * rows);
  const int k = 1 + 2 * rows;  // the k-th Id not of the form 4i + 1
  EXPECT_EQ(current(), k + (k - 1) / 3 + 1);
  key(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(bar->value(), 22500);
  EXPECT_EQ(current(), 30000);
}

// Ctrl+End before the count reads the end at once; when the count settles, the same record
// stays on the same row and the bar takes its exact number.
TEST_F(GridScroll, CtrlEndBeforeTheCountKeepsTheRecordAndRowWhenTheCountSettles) {
  // Every Id past 20000, a quarter fewer before: the first records promise too few.
  openBig("WHERE Id % 4 <> 1 OR Id > 20000");
  key(Qt::Key_End, Qt::ControlModifier);
  ASSERT_FALSE(query.recordCountExact());
  EXPECT_EQ(current(), 30000);
  EXPECT_EQ(bar->maximum(), 4);
  EXPECT_EQ(bar->value(), 4);
  key(Qt::Key_PageUp);
  key(Qt::Key_Up);
  const int row = grid->currentRow();
  const int id = current();
  const QString top = grid->cellText(1, 0);
  const std::int64_t numberedBack = query.recNo();
  countInIdleTime();
  ASSERT_TRUE(query.recordCountExact());
  EXPECT_EQ(current(), id);
  EXPECT_EQ(grid->currentRow(), row);
  EXPECT_EQ(grid->cellText(1, 0), top);
  const int k = 15000 + (id - 20000);  // its number among the Ids kept
  EXPECT_EQ(query.recordCount(), 25000);
  EXPECT_EQ(query.recNo(), k);
  EXPECT_NE(k, numberedBack) << "the estimate was exact: nothing was renumbered";
  EXPECT_EQ(bar->minimum(), 1);
  EXPECT_EQ(bar->value(), k);
}

TEST_F(GridScroll, UnnumberedBarHasFivePositions) {
  UnnumberedSet set;
  source.setDataSet(&set);
  set.Open();
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 4);
  EXPECT_EQ(bar->value(), 0);
  key(Qt::Key_Down);
  EXPECT_EQ(bar->value(), 2);
  key(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(bar->value(), 4);
  auto n = [&] { return set.fields().front()->asInteger(); };
  struct Case {
    int start;
    int thumb;
    std::int64_t record;
  };
  const Case cases[] = {
      {50, 0, 1}, {50, 1, 50 - rows}, {50, 2, 50}, {50, 3, 50 + rows}, {50, 4, 100},
  };
  for (const Case& c : cases) {
    set.First();
    set.moveBy(c.start - 1);
    releaseThumbAt(c.thumb);
    EXPECT_EQ(n(), c.record) << "thumb released at " << c.thumb;
    EXPECT_EQ(bar->value(), set.bof() ? 0 : set.eof() ? 4 : 2) << c.thumb;
  }
  source.setDataSet(&query);
}

TEST_F(GridScroll, HorizontalScrollKeepsIndicatorAndCurrentColumnInView) {
  std::string columns;
  for (int i = 0; i < 8; ++i) columns += (i ? ", C" : "C") + std::to_string(i) + " VARCHAR(30)";
  const std::string t_wide =
      makeTable("wide", columns, "VALUES ('a', 'b', 'c', 'd', 'e', 'f', 'g', 'h')");
  open("SELECT * FROM " + t_wide);
  QScrollBar* hbar = grid->horizontalScrollBar();
  ASSERT_TRUE(hbar->isVisible());
  const int width = grid->viewport()->width();
  for (int c = 1; c < 8; ++c) {
    key(Qt::Key_Right);
    const QRect cell = grid->cellRect(c, 0);
    ASSERT_FALSE(cell.isEmpty()) << c;
    EXPECT_LE(cell.right(), width) << "column " << c << " in view";
    EXPECT_EQ(hbar->value(), grid->leftColumn());
  }
  EXPECT_GT(grid->leftColumn(), 0);
  EXPECT_EQ(grid->cellRect(-1, 0).left(), 0) << "the indicator stays";
  EXPECT_EQ(grid->cellText(grid->leftColumn(), 0), QString(QChar('a' + grid->leftColumn())));
  key(Qt::Key_Home);
  EXPECT_EQ(grid->leftColumn(), 0);
  hbar->setValue(2);
  EXPECT_EQ(grid->leftColumn(), 2) << "the bar scrolls the columns";
  EXPECT_EQ(grid->currentColumn(), 0) << "without moving the current column";
}

}  // namespace
}  // namespace gridtest
