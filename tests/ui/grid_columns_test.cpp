// The record grid's columns: built from the fields with widths by their kinds' display widths,
// aligned by kind, the current column across results, and resizing and moving by the titles.
#include <QFontMetrics>
#include <QTest>

#include "data/TField.h"
#include "support/GridFixture.h"
#include "forms/Colors.h"
#include "forms/Fonts.h"

namespace gridtest {
namespace {

// Whether a cell holds aqua text pixels in its right (or left) half.
bool textInHalf(const QImage& img, const QRect& cell, bool rightHalf) {
  // The right half runs from the centre column to the right edge and the left half from the left
  // edge to the centre, so the centre column of pixels belongs to both halves.
  const int from = rightHalf ? cell.center().x() : cell.left();
  const int to = rightHalf ? cell.right() : cell.center().x();
  for (int y = cell.top(); y <= cell.bottom(); ++y) {
    for (int x = from; x <= to; ++x) {
      const QColor c = img.pixelColor(x, y);  // smoothed glyph edges blend towards the cell
      // Thresholds stand in for an exact aqua match, so a blended edge pixel still counts as long
      // as it stays strongly green-blue with little red.
      if (c.green() > 160 && c.blue() > 160 && c.red() < 100) return true;
    }
  }
  return false;
}

TEST_F(GridTest, ColumnsTakeTheirWidthsFromTheKinds) {
  const std::string t_kinds = makeTable(
      "kinds",
      "s VARCHAR(20), i SMALLINT, b BOOLEAN, d DATE, ts TIMESTAMP, l BIGINT, n NUMERIC(8,2), "
      "f FLOAT, m MONEY, AVeryLongTitleForALogicalColumn BOOLEAN",
      "");
  open("SELECT * FROM " + t_kinds);
  // Cells and titles are both measured with the same form font at scale 1.0: `cells` gives the
  // digit width and `titles` the long title's width.
  const QFontMetrics cells(forms::formFont(1.0));
  const QFontMetrics titles(forms::formFont(1.0));
  const int digit = cells.horizontalAdvance('0');
  struct Case {
    const char* title;
    int chars;
  };
  const Case cases[] = {{"s", 20}, {"i", 10}, {"b", 5},  {"d", 10}, {"ts", 18},
                        {"l", 15}, {"n", 9},  {"f", 10}, {"m", 10}};
  ASSERT_EQ(grid->columnCount(), 10);
  for (int c = 0; c < 9; ++c) {
    EXPECT_EQ(grid->columnTitle(c), cases[c].title);
    // Each width is the digit advance times the kind's display characters plus 4; with a 7 px
    // digit, "s" VARCHAR(20) gives 7 * 20 + 4 = 144.
    EXPECT_EQ(grid->columnWidth(c), digit * cases[c].chars + 4) << cases[c].title;
  }
  const QString longTitle = "AVeryLongTitleForALogicalColumn";
  // A BOOLEAN would get 5 digits, but this title is wider, so the column takes the title's advance
  // plus 4.
  EXPECT_EQ(grid->columnWidth(9), titles.horizontalAdvance(longTitle) + 4) << "title wider";

  // With the query closed, the grid keeps one untitled column 64 px wide instead of none.
  query.Close();
  EXPECT_EQ(grid->columnCount(), 1);
  EXPECT_EQ(grid->columnWidth(0), 64);
  EXPECT_EQ(grid->columnTitle(0), "");
}

TEST_F(GridTest, NumbersAlignRightAndTextLeft) {
  const std::string t_align = makeTable("align", "n INTEGER, t VARCHAR(10)", "VALUES (7, 'x')");
  open("SELECT * FROM " + t_align);
  other->setFocus();  // no selection colours over the text
  const QImage img = grid->viewport()->grab().toImage();
  // The INTEGER cell has aqua text only in its right half, and the VARCHAR cell only in its left
  // half.
  EXPECT_TRUE(textInHalf(img, grid->cellRect(0, 0), true));
  EXPECT_FALSE(textInHalf(img, grid->cellRect(0, 0), false));
  EXPECT_TRUE(textInHalf(img, grid->cellRect(1, 0), false));
  EXPECT_FALSE(textInHalf(img, grid->cellRect(1, 0), true));
}

TEST_F(GridTest, CurrentColumnKeepsItsNumberWithinTheNewColumns) {
  const std::string t_abc = makeTable("abc", "a INTEGER, b INTEGER, c INTEGER", "VALUES (1, 2, 3)");
  open("SELECT * FROM " + t_abc);
  // End makes the last of the three columns current, number 2.
  key(Qt::Key_End);
  EXPECT_EQ(grid->currentColumn(), 2);
  open("SELECT a, b FROM " + t_abc);
  EXPECT_EQ(grid->currentColumn(), 1) << "fewer columns: the last";
  open("SELECT * FROM " + t_abc);
  // The number kept is the clamped 1, not the earlier 2, once all three columns are back.
  EXPECT_EQ(grid->currentColumn(), 1) << "the number stays";
}

TEST_F(GridTest, ANewResultIsShownFromItsFirstColumn) {
  const std::string t_wide =
      makeTable("wide",
                "a VARCHAR(30), b VARCHAR(30), c VARCHAR(30), d VARCHAR(30), e VARCHAR(30), "
                "f VARCHAR(30)",
                "VALUES ('a', 'b', 'c', 'd', 'e', 'f')");
  const struct {
    const char* columns;
    int current;        // the number kept, or the last column when there are fewer
    bool fromTheFirst;  // false: the current column would not show at all from the first
    bool cut;           // from the first column, the current one runs past the right edge
  } cases[] = {
      {"a, b", 1, true, false},
      {"a, b, c", 2, true, true},  // c starts inside the grid: that is enough
      {"*", 5, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    open("SELECT * FROM " + t_wide);
    key(Qt::Key_End);
    // This precondition makes each case start scrolled away from the first column, so a reset to
    // column 0 is visible.
    ASSERT_GT(grid->leftColumn(), 0) << "the last column of six is scrolled into view";
    open(std::string("SELECT ") + c.columns + " FROM " + t_wide);
    EXPECT_EQ(grid->currentColumn(), c.current);
    const int width = grid->viewport()->width();
    if (c.fromTheFirst) {
      EXPECT_EQ(grid->leftColumn(), 0);
      // A cut column is one whose right edge reaches or passes the viewport width while its left
      // edge still lies inside.
      EXPECT_EQ(grid->cellRect(c.current, 0).right() >= width, c.cut);
    } else {
      EXPECT_GT(grid->leftColumn(), 0);
    }
    const QRect cell = grid->cellRect(c.current, 0);
    // In every case, including the one that stays scrolled, the current cell must be non-empty and
    // start left of the viewport's right edge.
    EXPECT_TRUE(!cell.isEmpty() && cell.left() < width) << "some of the current column shows";
  }
}

class GridDrag : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    const std::string t_drag = makeTable("drag", "a VARCHAR(10), b VARCHAR(10), c VARCHAR(10)",
                                         "VALUES ('a1', 'b1', 'c1'), ('a2', 'b2', 'c2')");
    open("SELECT * FROM " + t_drag);
  }
  void drag(QPoint from, QPoint to) {
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(grid->viewport(), to);
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, to);
  }
  QPoint titleEdge(int col, int dx) {
    const QRect r = grid->cellRect(col, -1);
    // Row -1 is the title row; r.right() + 1 is the boundary just past the column, shifted by dx
    // so the press can land slightly off the edge.
    return {r.right() + 1 + dx, r.center().y()};
  }
};

TEST_F(GridDrag, DraggingATitleEdgeResizesTheColumnAndTheField) {
  const int avg = QFontMetrics(forms::formFont(1.0)).averageCharWidth();
  const int old = grid->columnWidth(0);
  struct Case {
    const char* name;
    int grabDx;    // where the press lands relative to the right edge
    int newRight;  // where the release lands relative to the column's left edge
    int width;     // expected width afterwards (0: unchanged)
  };
  const Case cases[] = {
      {"press on the edge", 0, 150, 150},
      {"press 3 px left of the edge", -3, 120, 120},
      {"press 4 px right of the edge", 4, 90, 90},
      {"to 1 px: refused", 0, 1, 0},
      {"to 0 px: refused", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const int before = grid->columnWidth(0);
    const int left = grid->cellRect(0, -1).left();
    drag(titleEdge(0, c.grabDx), QPoint(left + c.newRight, grid->cellRect(0, -1).center().y()));
    // A width of 0 marks a refused drag, so the expectation is the width before this case, since
    // the cases run one after another on the same column.
    const int expected = c.width ? c.width : before;
    EXPECT_EQ(grid->columnWidth(0), expected) << c.name;
    if (c.width) {
      // The field's display width is the pixel width rounded to characters: with avg 7, (150 + 3 -
      // 3) / 7 = 21 for the first case.
      EXPECT_EQ(query.fields()[0]->displayWidth(), (c.width + avg / 2 - 3) / avg) << c.name;
    }
  }
  // After the sequence the column holds the last accepted width, 90, so it must differ from the
  // starting width.
  EXPECT_NE(grid->columnWidth(0), old);
  EXPECT_EQ(grid->columnTitle(0), "a") << "no column moved";
  // Columns b and c are both VARCHAR(10), so equal widths show that neither was touched by the
  // resizes.
  EXPECT_EQ(grid->columnWidth(1), grid->columnWidth(2)) << "the others keep their widths";
}

TEST_F(GridDrag, DraggingATitleMovesTheColumnAndTheFieldOrder) {
  const int widthA = grid->columnWidth(0);
  const QRect a = grid->cellRect(0, -1);
  const QRect c = grid->cellRect(2, -1);
  // Dropping a's title on c's title centre moves a to the last position, shifting b and c left.
  drag(a.center(), c.center());
  EXPECT_EQ(grid->columnTitle(0), "b");
  EXPECT_EQ(grid->columnTitle(1), "c");
  EXPECT_EQ(grid->columnTitle(2), "a");
  EXPECT_EQ(grid->columnWidth(2), widthA);
  EXPECT_EQ(query.fields()[2]->fieldName(), "a");
  EXPECT_EQ(grid->cellText(2, 1), "a2");
  EXPECT_EQ(currentText("a"), "a1") << "no record moved, no sorting";
  // A press and release on the same title does nothing.
  drag(grid->cellRect(1, -1).center(), grid->cellRect(1, -1).center());
  // A press and release in one place leaves the order from the move before unchanged.
  EXPECT_EQ(grid->columnTitle(1), "c");
}

TEST_F(GridDrag, PressOnACellPicksRecordAndColumn) {
  other->setFocus();
  // The press comes while another widget has the focus, so it must also give the grid the focus.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(2, 1).center());
  EXPECT_TRUE(grid->hasFocus());
  EXPECT_EQ(currentText("a"), "a2");
  EXPECT_EQ(grid->currentColumn(), 2);
  // Column -1 is the indicator column: it picks the record but leaves the current column as it
  // was.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(-1, 0).center());
  EXPECT_EQ(currentText("a"), "a1");
  EXPECT_EQ(grid->currentColumn(), 2) << "the indicator keeps the column";
  // Row 5 lies below the two records, so the click picks nothing.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(0, 5).center());
  EXPECT_EQ(currentText("a"), "a1") << "a row without a record";
  // A right button press moves the record and the column just as a left one does.
  QTest::mouseClick(grid->viewport(), Qt::RightButton, {}, grid->cellRect(0, 1).center());
  EXPECT_EQ(currentText("a"), "a2") << "any button";
  EXPECT_EQ(grid->currentColumn(), 0);
}

}  // namespace
}  // namespace gridtest
