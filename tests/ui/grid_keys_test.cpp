// The record grid's keyboard over a real live result: the key table, Tab across records, the
// append on Down and its removal, a single-column result, and a long result walked by pages.
#include <QApplication>
#include <QTest>

#include <functional>

#include "data/TField.h"
#include "support/GridFixture.h"

namespace gridtest {
namespace {

// The row count the keys table is filled with. The recursive query counts i from 1 to 30, and the
// Ctrl+End, append and read-only cases expect record 30 as the last.
constexpr int kRecords = 30;

class GridKeys : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    // The insert names only PhoneName and Model, so Keyyy takes its auto-increment values. The
    // tests read those values as each record's position in the result.
    t_keys = makeTable(
        "keys", "Keyyy AUTOINC, PhoneName VARCHAR(20), Model VARCHAR(20)",
        "(PhoneName, Model) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
        "WHERE i < 30) SELECT 'Phone ' || i, 'M' || i FROM n");
    open("SELECT * FROM " + t_keys);
    rows = grid->visibleRowCount();
    // At least four rows keep the small start records of the key table on the first page. Fewer
    // rows than records leave records past the first page for PgDn, Ctrl+End and the bottom-row
    // scroll.
    ASSERT_GE(rows, 4);
    ASSERT_LT(rows, kRecords);
  }
  // Record `n` current with records 1..rows on the grid (n <= rows), or on the bottom row.
  void startAt(int n, int col) {
    // First followed by a move of n - 1 reaches record n. For example, startAt(5, 2) calls
    // moveBy(4) and then presses Right twice.
    query.First();
    query.moveBy(n - 1);
    // Home without modifiers moves only the column (the Home case keeps record 5), so the Right
    // presses count columns from 0.
    key(Qt::Key_Home);
    for (int c = 0; c < col; ++c) key(Qt::Key_Right);
  }
  // Keyyy holds the record's number, so parsing the current text gives the position. std::stoi
  // throws if the text is not numeric.
  int current() { return std::stoi(currentText("Keyyy")); }
  std::string t_keys;
  // The visible row count, measured once after the result is open; several expectations depend on
  // it.
  int rows = 0;
};

TEST_F(GridKeys, KeyTable) {
  // Records 1..rows are on the grid when a case starts at a record up to rows.
  struct Case {
    const char* name;
    int startRecord;
    int startCol;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    // The expected record is a function of rows because page moves depend on the window's height.
    // For example, with rows = 10, PgDn from record 2 expects record 12.
    std::function<int(int rows)> record;
    int col;
  };
  // Wraps a fixed record number into that form and ignores rows.
  const auto same = [](int r) { return [r](int) { return r; }; };
  // Ctrl+Up and Ctrl+PgUp expect the top visible record, and Ctrl+Down and Ctrl+PgDn the bottom
  // one, which is record rows. Tab from column 2 wraps to column 1 of the next record. Shift+Tab
  // from column 1 wraps back to column 2 of the previous record.
  const Case cases[] = {
      {"Down", 5, 1, Qt::Key_Down, {}, same(6), 1},
      {"Up", 5, 1, Qt::Key_Up, {}, same(4), 1},
      {"Up on the first record", 1, 1, Qt::Key_Up, {}, same(1), 1},
      {"Left", 5, 1, Qt::Key_Left, {}, same(5), 0},
      {"Left at the first column", 5, 0, Qt::Key_Left, {}, same(5), 0},
      {"Right", 5, 1, Qt::Key_Right, {}, same(5), 2},
      {"Right at the last column", 5, 2, Qt::Key_Right, {}, same(5), 2},
      {"Home", 5, 2, Qt::Key_Home, {}, same(5), 0},
      {"End", 5, 0, Qt::Key_End, {}, same(5), 2},
      {"PgDn", 2, 1, Qt::Key_PageDown, {}, [](int r) { return 2 + r; }, 1},
      {"PgUp near the top", 3, 1, Qt::Key_PageUp, {}, same(1), 1},
      {"Ctrl+Home", 5, 1, Qt::Key_Home, Qt::ControlModifier, same(1), 1},
      {"Ctrl+End", 5, 1, Qt::Key_End, Qt::ControlModifier, same(kRecords), 1},
      {"Ctrl+Up", 4, 1, Qt::Key_Up, Qt::ControlModifier, same(1), 1},
      {"Ctrl+PgUp", 4, 1, Qt::Key_PageUp, Qt::ControlModifier, same(1), 1},
      {"Ctrl+Down", 2, 1, Qt::Key_Down, Qt::ControlModifier, [](int r) { return r; }, 1},
      {"Ctrl+PgDn", 2, 1, Qt::Key_PageDown, Qt::ControlModifier, [](int r) { return r; }, 1},
      {"Ctrl+Left", 5, 2, Qt::Key_Left, Qt::ControlModifier, same(5), 0},
      {"Ctrl+Right", 5, 0, Qt::Key_Right, Qt::ControlModifier, same(5), 2},
      // Keyyy is an auto-increment key, read-only: Tab passes it by.
      {"Tab", 5, 1, Qt::Key_Tab, {}, same(5), 2},
      {"Tab after the last tab stop", 5, 2, Qt::Key_Tab, {}, same(6), 1},
      {"Tab from the read-only column", 5, 0, Qt::Key_Tab, {}, same(5), 1},
      {"Shift+Tab", 5, 2, Qt::Key_Backtab, Qt::ShiftModifier, same(5), 1},
      {"Shift+Tab before the first tab stop", 5, 1, Qt::Key_Backtab, Qt::ShiftModifier, same(4), 2},
  };
  // Each case starts afresh through startAt, so no case depends on the one before it.
  for (const Case& c : cases) {
    startAt(c.startRecord, c.startCol);
    key(c.key, c.mods);
    EXPECT_EQ(current(), c.record(rows)) << c.name;
    EXPECT_EQ(grid->currentColumn(), c.col) << c.name;
    // No key in the table may start an edit or an append, and focus must stay in the grid.
    EXPECT_EQ(query.state(), dsBrowse) << c.name;
    EXPECT_TRUE(grid->hasFocus()) << c.name;
  }
}

TEST_F(GridKeys, CurrentRowFollowsTheRecordAndTheBottomRowScrolls) {
  // Record rows sits on the bottom row, index rows - 1. Down from there scrolls the picture rather
  // than the current row.
  startAt(rows, 0);
  EXPECT_EQ(grid->currentRow(), rows - 1);
  key(Qt::Key_Down);
  EXPECT_EQ(current(), rows + 1);
  EXPECT_EQ(grid->currentRow(), rows - 1) << "stays on the bottom row";
  EXPECT_EQ(grid->cellText(0, 0), "2") << "the picture moved by one row";
  EXPECT_EQ(grid->cellText(0, rows - 1), QString::number(rows + 1));
  // Ctrl+End keeps the current row at the bottom with record 30 in it. Ctrl+Home returns the
  // current row to the top.
  key(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(grid->currentRow(), rows - 1);
  EXPECT_EQ(grid->cellText(0, rows - 1), QString::number(kRecords));
  key(Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(grid->currentRow(), 0);
}

TEST_F(GridKeys, DownOnTheLastRecordAppendsAndUpOrLeavingRemovesIt) {
  struct Case {
    const char* name;
    std::function<void()> after;
    TDataSetState state;
  };
  const Case cases[] = {
      {"Up removes the blank record", [this] { key(Qt::Key_Up); }, dsBrowse},
      {"a second Down does nothing", [this] { key(Qt::Key_Down); }, dsInsert},
      {"leaving the grid removes it", [this] { other->setFocus(); }, dsBrowse},
  };
  for (const Case& c : cases) {
    // Gives focus back to the grid, because the third case moves it away.
    grid->setFocus();
    // Down on record 30 appends a blank record on the bottom row, and record 30 moves up to row
    // rows - 2.
    key(Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_Down);
    ASSERT_EQ(query.state(), dsInsert) << c.name;
    EXPECT_TRUE(query.eof()) << c.name;
    EXPECT_EQ(grid->currentRow(), rows - 1) << c.name;
    EXPECT_EQ(grid->cellText(0, rows - 2), QString::number(kRecords)) << c.name;
    // Column 1 (PhoneName) of the appended record is empty.
    EXPECT_EQ(grid->cellText(1, rows - 1), "") << c.name;
    c.after();
    EXPECT_EQ(query.state(), c.state) << c.name;
    if (c.state == dsBrowse) {
      EXPECT_EQ(current(), kRecords) << c.name;
      EXPECT_EQ(grid->cellText(0, rows - 1), QString::number(kRecords)) << c.name;
    }
    // Ends the insert that the second case leaves open, so the next case starts from browse.
    query.Cancel();
  }
  // Every case either removed or cancelled its blank record, so the count is still 30.
  EXPECT_EQ(query.recordCount(), kRecords) << "nothing was saved";
}

TEST_F(GridKeys, ReadOnlyResultMovesButAppendsNothing) {
  // Reopening without a live request gives a result that cannot be modified. Down on the last
  // record then stays in browse, and Up still moves.
  query.setRequestLive(false);
  open("SELECT * FROM " + t_keys);
  ASSERT_FALSE(query.canModify());
  key(Qt::Key_End, Qt::ControlModifier);
  key(Qt::Key_Down);
  EXPECT_EQ(query.state(), dsBrowse);
  EXPECT_EQ(current(), kRecords);
  key(Qt::Key_Up);
  EXPECT_EQ(current(), kRecords - 1);
}

// With one column, Home, End, Tab and Shift+Tab move between records instead. The cases run in
// order without a reset: End, Home, then Tab from Phone 1 to Phone 2 and back.
TEST_F(GridKeys, SingleColumnMovesRecordsWithHomeEndAndTab) {
  open("SELECT PhoneName FROM " + t_keys);
  ASSERT_EQ(grid->columnCount(), 1);
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* expected;
  };
  const Case cases[] = {
      {Qt::Key_End, {}, "Phone 30"},
      {Qt::Key_Home, {}, "Phone 1"},
      {Qt::Key_Tab, {}, "Phone 2"},
      {Qt::Key_Backtab, Qt::ShiftModifier, "Phone 1"},
  };
  for (const Case& c : cases) {
    key(c.key, c.mods);
    EXPECT_EQ(currentText("PhoneName"), c.expected) << c.key;
    EXPECT_EQ(query.state(), dsBrowse) << c.key;
  }
}

TEST_F(GridKeys, LongResultWalksByPagesAndEndsOnTheBottomRow) {
  const std::string t_big =
      makeTable("big", "Id INTEGER, Name VARCHAR(20)",
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                "SELECT i, 'Name ' || i FROM n");
  open("SELECT * FROM " + t_big);
  int expected = 1;
  // The loop stops before a page would pass record 10000. With rows = 20, the expected records are
  // 1, 21, …, 9981.
  while (expected + rows <= 10000) {
    key(Qt::Key_PageDown);
    expected += rows;
    ASSERT_EQ(std::stoi(currentText("Id")), expected);
    // The current row shows the current record's Id in column 0.
    ASSERT_EQ(grid->cellText(0, grid->currentRow()), QString::number(expected));
  }
  key(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(currentText("Id"), "10000");
  EXPECT_EQ(grid->currentRow(), rows - 1);
  // The last page shows records 10000 - rows + 1 to 10000. For example, with rows = 20 it shows
  // 9981 to 10000.
  for (int r = 0; r < rows; ++r)
    EXPECT_EQ(grid->cellText(0, r), QString::number(10000 - rows + 1 + r)) << r;
  key(Qt::Key_PageUp);
  // PgUp from 10000 moves back by exactly rows records.
  EXPECT_EQ(std::stoi(currentText("Id")), 10000 - rows);
}

}  // namespace
}  // namespace gridtest
