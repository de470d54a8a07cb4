// Geometry of the record grid: where the indicator column, the title row, the data rows and
// the data columns lie in the viewport, and which cell a point hits. Pure arithmetic on sizes;
// it paints nothing and knows no data set. Any thread (it holds no shared state).
#pragma once

#include <QRect>

#include <vector>

struct GridGeometry {
  int indicatorWidth = 0;  // 0 without an indicator column
  int titleHeight = 0;     // 0 without a title row
  int rowHeight = 0;
  int colLine = 0;          // width of the vertical grid lines (0 or 1)
  int rowLine = 0;          // width of the horizontal grid lines (0 or 1)
  std::vector<int> widths;  // data column widths, in column order
  int leftCol = 0;          // first data column shown after the indicator

  // Top of the first data row.
  int dataTop() const { return titleHeight > 0 ? titleHeight + rowLine : 0; }
  // Left of the first shown data column.
  int dataLeft() const { return indicatorWidth > 0 ? indicatorWidth + colLine : 0; }
  int rowTop(int row) const { return dataTop() + row * (rowHeight + rowLine); }
  // Rows whose cell and line fit in the height; at least one.
  int fullRows(int height) const;
  // Left edge of a data column, or -1 when it lies left of leftCol.
  int columnLeft(int col) const;
  // Cell of a data column (col >= 0) or the indicator (col == -1), on a data row (row >= 0) or
  // the title row (row == -1). Columns scrolled off to the left give an empty rectangle.
  QRect cellRect(int col, int row) const;
  // The smallest leftCol at which the columns from there to the last fit in the width.
  int maxLeftCol(int width) const;
  // The leftCol that shows col fully (or at least starts it) with the least change.
  int leftColShowing(int col, int width) const;
  // Columns from leftCol that are at least partly inside the width.
  int lastShownCol(int width) const;

  // Hit test: the data column at x (-1 on the indicator, -2 beyond the last column).
  int columnAt(int x) const;
  // The data row at y (-1 on the title row); may be past the rows in use.
  int rowAt(int y) const;
  // In the title row: the column whose right edge lies from 3 px left to 4 px right of x, or -1.
  int resizeEdgeAt(int x) const;
};
