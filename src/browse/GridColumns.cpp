// The record grid's columns: built from the data set's visible fields in their order, sized
// from the fields' display widths, resized and moved by the user with the fields following.
#include <QFontMetrics>
#include <QScrollBar>

#include <algorithm>

#include "browse/GridLink.h"
#include "browse/TDBGrid.h"
#include "data/TDataSet.h"
#include "data/TField.h"

int TDBGrid::columnWidth(int col) const {
  return col >= 0 && col < columnCount() ? columns_[col].width : 0;
}

QString TDBGrid::columnTitle(int col) const {
  return col >= 0 && col < columnCount() ? columns_[col].title : QString();
}

TField* TDBGrid::columnField(int col) const {
  return col >= 0 && col < columnCount() ? columns_[col].field : nullptr;
}

// (width of "0" x display width) + 4, at least the title's width + 4. Qt fonts report no
// overhang, so that term of the formula is zero.
int TDBGrid::defaultWidth(const TField* field, const QString& title) const {
  const int digit = QFontMetrics(font()).horizontalAdvance(QLatin1Char('0'));
  const int byField = digit * field->displayWidth() + 4;
  const int byTitle = QFontMetrics(titleFont_).horizontalAdvance(title) + 4;
  return std::max(byField, byTitle);
}

void TDBGrid::rebuildColumns(bool newResult) {
  TField* current = columnField(col_);
  std::vector<Column> built;
  if (isActive()) {
    for (TField* field : link_->dataSet()->fields()) {
      if (!field->visible()) continue;
      auto kept = std::find_if(columns_.begin(), columns_.end(),
                               [field](const Column& c) { return c.field == field; });
      Column col;
      col.field = field;
      col.title = QString::fromStdString(field->displayLabel());
      col.rightAligned = field->alignment() == taRightJustify;
      col.width = kept != columns_.end() ? kept->width : defaultWidth(field, col.title);
      built.push_back(col);
    }
  }
  if (built.empty()) built.push_back(Column{});
  columns_ = std::move(built);

  geo_.widths.clear();
  for (const Column& c : columns_) geo_.widths.push_back(c.width);
  // The current column follows its field when the field stays; otherwise its number stays,
  // within the new columns. The empty grid's one column does not change the number that the
  // next result starts from.
  int next = std::min(resultCol_, columnCount() - 1);
  for (int c = 0; current && c < columnCount(); ++c)
    if (columns_[c].field == current) next = c;
  col_ = isActive() ? next : 0;
  if (isActive()) resultCol_ = col_;
  const int width = viewport()->width();
  if (newResult) {
    // Nothing of the last result's scrolling carries over.
    geo_.leftCol = 0;
    while (geo_.leftCol < col_ && geo_.columnLeft(col_) >= width) ++geo_.leftCol;
  } else {
    geo_.leftCol = std::min(geo_.leftCol, geo_.maxLeftCol(width));
    geo_.leftCol = geo_.leftColShowing(col_, width);
  }
  updateHorizontalScrollBar();
  placeEditor();
  viewport()->update();
}

void TDBGrid::setColumnWidthByUser(int col, int width) {
  if (width <= 1 || col < 0 || col >= columnCount()) return;
  columns_[col].width = width;
  geo_.widths[col] = width;
  if (TField* field = columns_[col].field) {
    // The field's display width from the new width: (width + avg / 2 - 3) / avg characters.
    const int avg = std::max(1, QFontMetrics(font()).averageCharWidth());
    field->setDisplayWidth(std::max(1, (width + avg / 2 - 3) / avg));
  }
  updateHorizontalScrollBar();
  placeEditor();
  viewport()->update();
}

void TDBGrid::moveColumnByUser(int from, int to) {
  if (from == to || from < 0 || to < 0 || from >= columnCount() || to >= columnCount()) return;
  TField* field = columns_[from].field;
  TField* target = columns_[to].field;
  if (!field || !target) return;
  // The field takes the place of the target's field; the columns follow by the layout notice.
  field->setIndex(target->index());
  rebuildColumns();
}
