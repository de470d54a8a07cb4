// The record grid's look: the empty grid before any result, titles and the indicator of an
// open result, the current cell's selection colours, and the texts of memo and blob cells.
#include <QFontMetrics>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/GridFixture.h"
#include "forms/Colors.h"
#include "forms/Fonts.h"

namespace gridtest {
namespace {

// Colours the probes expect for the grid's background and for the lines between data cells.
const QColor kGridBlue(8, 40, 110);
const QColor kSilver(192, 192, 192);

QColor at(const QImage& image, QPoint p) {
  return image.pixelColor(p);
}

// QRect's right and bottom edges are inclusive, so every pixel of r is tested. An empty rectangle
// yields false.
bool hasColor(const QImage& image, const QRect& r, const QColor& c) {
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (image.pixelColor(x, y) == c) return true;
  return false;
}

// Before any result is open, the grid shows one untitled column 64 pixels wide. Both row heights
// are the form font's height plus 4 at scale 1.0.
TEST_F(GridTest, InactiveGridShowsOneUntitledColumnAndOneEmptyRow) {
  EXPECT_EQ(grid->columnCount(), 1);
  EXPECT_EQ(grid->columnWidth(0), 64);
  EXPECT_EQ(grid->columnTitle(0), "");
  EXPECT_EQ(grid->rowHeight(), QFontMetrics(forms::formFont(1.0)).height() + 4);
  EXPECT_EQ(grid->titleRowHeight(), QFontMetrics(forms::formFont(1.0)).height() + 4);
  other->setFocus();  // the look without the focus rectangle

  // The viewport grab leaves out the frame, whose border is checked separately on the whole
  // widget's grab.
  const QImage img = grid->viewport()->grab().toImage();
  const int th = grid->titleRowHeight();
  const int rh = grid->rowHeight();
  // The one-pixel line under the title row lies at y = th, so the data row starts at th + 1.
  const int rowY = th + 1 + rh / 2;  // middle of the data row
  const int lineY = th + 1 + rh;     // line under the data row
  struct Probe {
    const char* what;
    QPoint p;
    QColor color;
  };
  // The indicator column covers x 0 to 10, with its line at 11. The data column starts at 12 and
  // is 64 wide, so the line right of it is at x = 76. Lines beside the indicator and titles are
  // black; lines between data cells use kSilver.
  const Probe probes[] = {
      {"indicator title cell", {5, th / 2}, clActiveCaption},
      {"column title cell", {40, th / 2}, clActiveCaption},
      {"raised edge, light top-left", {0, 0}, Qt::white},
      {"raised edge, shadow bottom-right", {10, th - 1}, QColor(128, 128, 128)},
      {"indicator cell of the row", {5, rowY}, clActiveCaption},
      {"data cell", {40, rowY}, kGridBlue},
      {"line right of the indicator", {11, rowY}, Qt::black},
      {"line under the title row", {40, th}, Qt::black},
      {"line between titles", {12 + 64, th / 2}, Qt::black},
      {"line right of the data cell", {12 + 64, rowY}, kSilver},
      {"line under the data row", {40, lineY}, kSilver},
      {"line under the indicator cell", {5, lineY}, Qt::black},
      {"area right of the column", {12 + 64 + 30, rowY}, kGridBlue},
      {"area below the row, data side", {40, lineY + 10}, kGridBlue},
      {"area below the row, indicator side", {5, lineY + 10}, kGridBlue},
  };
  for (const Probe& probe : probes) EXPECT_EQ(at(img, probe.p), probe.color) << probe.what;
  // The border is sunken: dark along the top, light along the bottom.
  const QImage whole = grid->grab().toImage();
  // Compares the lightness of the top-edge and bottom-edge pixels at x = 100 of the whole widget.
  EXPECT_LT(whole.pixelColor(100, 0).lightness(),
            whole.pixelColor(100, whole.height() - 1).lightness());
}

// Only rows lying wholly inside the viewport are counted. Row rows - 1 ends within the viewport,
// and row rows would reach past its last pixel.
TEST_F(GridTest, RowsAreThoseFullyVisible) {
  const int rows = grid->visibleRowCount();
  const int height = grid->viewport()->height();
  EXPECT_LE(grid->cellRect(0, rows - 1).bottom(), height - 1);
  EXPECT_GT(grid->cellRect(0, rows).bottom() + 1, height - 1);
}

// With no result open, moves and Tab change nothing and keep focus in the grid. A letter or digit
// beeps exactly once.
TEST_F(GridTest, InactiveGridMovesNothingAndKeepsTab) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    bool beeps;
  };
  const Case cases[] = {
      {Qt::Key_Down, {}, false},
      {Qt::Key_Up, {}, false},
      {Qt::Key_Right, {}, false},
      {Qt::Key_End, {}, false},
      {Qt::Key_PageDown, {}, false},
      {Qt::Key_Tab, {}, false},
      {Qt::Key_Backtab, Qt::ShiftModifier, false},
      {Qt::Key_End, Qt::ControlModifier, false},
      {Qt::Key_A, {}, true},
      {Qt::Key_1, {}, true},
  };
  for (const Case& c : cases) {
    // A new spy for each case, so each count covers one key only.
    QSignalSpy beeps(grid, &TDBGrid::beeped);
    key(c.key, c.mods);
    EXPECT_TRUE(grid->hasFocus()) << c.key;
    EXPECT_EQ(grid->currentColumn(), 0) << c.key;
    EXPECT_EQ(grid->currentRow(), 0) << c.key;
    EXPECT_EQ(beeps.count(), c.beeps ? 1 : 0) << c.key;
  }
}

TEST_F(GridTest, EmptyResultShowsTitlesAndOneRowWithTheArrow) {
  const std::string t_empty = makeTable("empty", "Keyyy INTEGER, PhoneName VARCHAR(20)", "");
  open("SELECT * FROM " + t_empty);
  ASSERT_EQ(grid->columnCount(), 2);
  EXPECT_EQ(grid->columnTitle(0), "Keyyy");
  EXPECT_EQ(grid->columnTitle(1), "PhoneName");
  const QImage img = grid->viewport()->grab().toImage();
  // The rectangle is inset by 1 so the black grid lines around the indicator cell cannot satisfy
  // the search.
  EXPECT_TRUE(hasColor(img, grid->cellRect(-1, 0).adjusted(1, 1, -1, -1), Qt::black))
      << "arrow in the indicator";
  // Background at the centre of where a second row would be means only one row is drawn.
  EXPECT_EQ(at(img, grid->cellRect(-1, 1).center()), kGridBlue) << "no second row";
}

TEST_F(GridTest, IndicatorMarksTheCurrentRowByState) {
  const std::string t = makeTable("marks", "Keyyy INTEGER, PhoneName VARCHAR(20)",
                                  "VALUES (1, 'Nokia'), (2, 'Sony')");
  open("SELECT * FROM " + t);
  // Grabs the indicator cell of one row. The browse, edit and insert marks must all differ, and
  // Cancel must bring back the browse mark.
  auto mark = [&](int row) { return grid->viewport()->grab(grid->cellRect(-1, row)).toImage(); };
  const QImage browse = mark(0);
  EXPECT_NE(browse, mark(1)) << "only the current row is marked";
  EXPECT_TRUE(hasColor(browse, browse.rect(), Qt::black));
  query.Edit();
  const QImage edit = mark(0);
  query.Cancel();
  query.Insert();
  const QImage insert = mark(0);
  query.Cancel();
  EXPECT_NE(browse, edit);
  EXPECT_NE(browse, insert);
  EXPECT_NE(edit, insert);
  EXPECT_EQ(mark(0), browse);
}

TEST_F(GridTest, CurrentCellIsSelectedOnlyWhileFocused) {
  const std::string t_two =
      makeTable("two", "Keyyy INTEGER, PhoneName VARCHAR(20)", "VALUES (1, 'Nokia'), (2, 'Sony')");
  open("SELECT * FROM " + t_two);
  // A point inside the first cell, just right of its left edge.
  const QPoint inCell = grid->cellRect(0, 0).topLeft() + QPoint(1, 10);
  const QColor highlight = grid->palette().color(QPalette::Highlight);
  EXPECT_EQ(grid->viewport()->grab().toImage().pixelColor(inCell), highlight);
  other->setFocus();
  EXPECT_EQ(grid->viewport()->grab().toImage().pixelColor(inCell), kGridBlue);
}

TEST_F(GridTest, MemoAndBlobCellsShowTheirKindName) {
  const std::string t_notes = makeTable("notes", "Id INTEGER, Note MEMO, Pic BLOB",
                                        "VALUES (1, 'text', x'0102'), (2, NULL, NULL)");
  open("SELECT * FROM " + t_notes + " ORDER BY Id");
  // Row 0 holds values and shows the kind name in capitals, while row 1 holds NULLs and shows it
  // in mixed case.
  EXPECT_EQ(grid->cellText(1, 0), "(MEMO)");
  EXPECT_EQ(grid->cellText(2, 0), "(BLOB)");
  EXPECT_EQ(grid->cellText(1, 1), "(Memo)");
  EXPECT_EQ(grid->cellText(2, 1), "(Blob)");
  EXPECT_EQ(grid->cellText(0, 1), "2");
}

// Columns keep the widths their kinds give; a value wider than its cell is cut between
// characters and marked, never shown as a shorter text that reads as another value.
TEST_F(GridTest, AValueTooWideForItsCellEndsInAnElisionMark) {
  // c and e are both four-character VARCHAR(4) values, yet only c is expected to be cut. Whether a
  // value fits depends on its glyphs' widths, not its length. n holds the largest 32-bit integer.
  const std::string t_narrow =
      makeTable("narrow", "c VARCHAR(4), d CHAR(6), e VARCHAR(4), n INTEGER, m VARCHAR(2)",
                "VALUES ('WARN', 'ШИРОКІ', '1234', 2147483647, 'ab')");
  open("SELECT * FROM " + t_narrow);
  const QFontMetricsF metrics(grid->font());
  const struct {
    int col;
    bool whole;  // fits as it is
  } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, true}};
  for (const auto& c : cases) {
    const QString value = grid->cellText(c.col, 0);
    const QString shown = grid->shownText(c.col, 0);
    SCOPED_TRACE(value.toStdString() + " shown as " + shown.toStdString());
    // Every shown text must fit its cell, whether it was cut or not.
    EXPECT_LE(metrics.horizontalAdvance(shown), grid->cellRect(c.col, 0).width());
    if (c.whole) {
      EXPECT_EQ(shown, value);
    } else {
      // U+2026 is the horizontal ellipsis. Without the mark, the shown text must be a prefix of
      // the value.
      ASSERT_TRUE(shown.endsWith(QChar(0x2026)));
      EXPECT_TRUE(value.startsWith(shown.chopped(1)));
    }
  }
}

// The sample table as the user first sees it. With TARVELIN_GRID_SCREENSHOT set, the picture is
// also saved there (docs/grid.png is made this way).
TEST_F(GridTest, SampleTableAsTheUserSeesIt) {
  // The source tree from the environment, else from where this file was compiled.
  const char* env = std::getenv("TARVELIN_SOURCE_DIR");
  const std::filesystem::path source =
      env ? std::filesystem::path(env) : std::filesystem::path(__FILE__).parent_path() / "../..";
  // Reads the sample script from the source tree.
  std::ifstream in(source / "src/engine/local/sample/grabli.sql");
  ASSERT_TRUE(in.good());
  std::string text;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("--", 0) != 0) text += line + "\n";
  std::error_code ec;
  // The error_code overload keeps a missing file from throwing. The script then builds the
  // database from scratch.
  std::filesystem::remove(aliasDirectory() + "/grabli.db", ec);
  // Runs the text before each ';' and erases it through the ';'. Any text after the last ';' is
  // never run.
  for (std::size_t end; (end = text.find(';')) != std::string::npos; text.erase(0, end + 1))
    execSql(text.substr(0, end));
  open("SELECT * FROM grabli.db");
  const QStringList titles = {"Keyyy", "Price", "Camera", "PhoneName", "Model"};
  ASSERT_EQ(grid->columnCount(), titles.size());
  for (int c = 0; c < titles.size(); ++c) EXPECT_EQ(grid->columnTitle(c), titles[c]);
  EXPECT_EQ(grid->cellText(0, 0), "1");
  EXPECT_EQ(grid->cellText(2, 0), "False");
  EXPECT_EQ(grid->cellText(3, 1), "Breeze Pro");
  for (int r = 0; r < grid->visibleRowCount(); ++r)
    EXPECT_EQ(grid->cellText(0, r), QString::number(r + 1)) << "every row shows its record";
  // Ends on record 2, column 2, so the screenshot shows a selected cell past the first column.
  key(Qt::Key_Down);
  key(Qt::Key_Right);
  key(Qt::Key_Right);
  if (const char* path = std::getenv("TARVELIN_GRID_SCREENSHOT")) grid->grab().save(path);
}

}  // namespace
}  // namespace gridtest
