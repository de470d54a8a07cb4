// Cell arithmetic of the record grid; see GridGeometry.h.
#include "browse/GridGeometry.h"

#include <algorithm>

int GridGeometry::fullRows(int height) const {
  const int step = rowHeight + rowLine;
  // With no row height and no lines, the result is one row. Example: height 100, dataTop 21, step
  // 19 gives (100-21)/19 = 4 rows.
  if (step <= 0) return 1;
  return std::max(1, (height - dataTop()) / step);
}

int GridGeometry::columnLeft(int col) const {
  if (col < leftCol) return -1;
  int x = dataLeft();
  // Example: indicator 11, colLine 1, leftCol 0, widths 64 and 80 put column 2 at 12+65+81 = 158.
  for (int c = leftCol; c < col; ++c) x += widths[c] + colLine;
  return x;
}

QRect GridGeometry::cellRect(int col, int row) const {
  const int top = row < 0 ? 0 : rowTop(row);
  const int height = row < 0 ? titleHeight : rowHeight;
  if (col < 0) return QRect(0, top, indicatorWidth, height);
  if (col >= static_cast<int>(widths.size())) return {};
  const int left = columnLeft(col);
  if (left < 0) return {};
  return QRect(left, top, widths[col], height);
}

int GridGeometry::maxLeftCol(int width) const {
  const int n = static_cast<int>(widths.size());
  int used = dataLeft();
  int col = n;
  // The walk goes leftwards while each column still fits, not counting its trailing line. Example:
  // widths 100, 100, 100, width 250, dataLeft 0 gives used 101 then 202, and stops at 302,
  // returning 1.
  while (col > 0 && used + widths[col - 1] <= width) {
    used += widths[col - 1] + colLine;
    --col;
  }
  // The cap keeps the result on the last column, and at 0 when there are no widths.
  return std::min(col, std::max(0, n - 1));
}

int GridGeometry::lastShownCol(int width) const {
  const int n = static_cast<int>(widths.size());
  int x = dataLeft();
  int col = leftCol;
  // The walk moves on only while the next column starts strictly inside the width.
  while (col + 1 < n && x + widths[col] + colLine < width) {
    x += widths[col] + colLine;
    ++col;
  }
  return col;
}

int GridGeometry::leftColShowing(int col, int width) const {
  if (col < leftCol) return col;
  // Move the left column right until col ends inside the width (or is the left column).
  int left = leftCol;
  auto endOf = [&](int from) {
    int x = dataLeft();
    // The right edge of col counts the lines between the columns but not the line after col.
    for (int c = from; c <= col; ++c) x += widths[c] + (c < col ? colLine : 0);
    return x;
  };
  while (left < col && endOf(left) > width) ++left;
  return left;
}

int GridGeometry::columnAt(int x) const {
  if (x < dataLeft()) return -1;
  int left = dataLeft();
  for (int c = leftCol; c < static_cast<int>(widths.size()); ++c) {
    // An x on the line after a column hits that column.
    if (x < left + widths[c] + colLine) return c;
    left += widths[c] + colLine;
  }
  return -2;
}

int GridGeometry::rowAt(int y) const {
  if (y < dataTop()) return -1;
  const int step = rowHeight + rowLine;
  return step > 0 ? (y - dataTop()) / step : 0;
}

int GridGeometry::resizeEdgeAt(int x) const {
  int right = dataLeft();
  for (int c = leftCol; c < static_cast<int>(widths.size()); ++c) {
    right += widths[c];
    // The 8-pixel window around each right edge forms the resize grip; with narrow columns, the
    // first edge in order wins.
    if (x >= right - 3 && x <= right + 4) return c;
    right += colLine;
  }
  return -1;
}
