// Painting of the record grid: fixed cells raised in the fixed colour, data cells in the grid's
// colour and font, black lines between fixed cells and silver ones between data cells, the
// current cell in selection colours while the grid has the focus; a value too wide for its cell
// elided, never cut inside a character. Reads only; moves nothing.
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <vector>

#include "Pictures.h"
#include "browse/GridLink.h"
#include "browse/TDBGrid.h"
#include "data/TDataSet.h"
#include "data/TField.h"

namespace {
const QColor kSilver(192, 192, 192);
const QColor kEdgeLight(255, 255, 255);
const QColor kEdgeShadow(128, 128, 128);
}  // namespace

QString TDBGrid::cellText(int col, int row) const {
  const TField* field = columnField(col);
  if (!field || !isActive() || row < 0 || row >= link_->recordCount()) return {};
  if (!field->hasTextForm()) {
    // Kinds without a text form show their kind's name: upper case when there is a value.
    const QString name =
        QStringLiteral("(%1)").arg(QLatin1String(fieldTypeName(field->dataType())));
    return field->isNull(*link_, row) ? name : name.toUpper();
  }
  return QString::fromStdString(field->displayText(*link_, row));
}

QString TDBGrid::shownText(int col, int row) const {
  const QString text = cellText(col, row);
  const QRect r = geo_.cellRect(col, row);
  if (text.isEmpty() || r.isEmpty()) return text;
  // A value cut off at the cell's edge could read as another ("WARN" as "WAF"): one that does
  // not fit the cell ends in an elision mark instead, cut between characters.
  if (QFontMetricsF(font()).horizontalAdvance(text) <= r.width()) return text;
  return QFontMetrics(font()).elidedText(text, Qt::ElideRight, textBox(r, 0).width());
}

// Left-aligned text starts 2 px in, right-aligned text ends 3 px before the edge; a text that
// fits the cell only without those margins takes its whole width, so that none of it is cut.
QRect TDBGrid::textBox(const QRect& cell, qreal textWidth) const {
  const QRect box = cell.adjusted(2, 2, -3, 0);
  return textWidth <= box.width() ? box : cell.adjusted(0, 2, 0, 0);
}

void TDBGrid::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  const QRect clip = e->rect();
  p.fillRect(clip, color_);
  if (geo_.titleHeight > 0) paintTitleRow(p, clip);
  paintDataRows(p, clip);
  paintGridLines(p, rowsInUse());
}

void TDBGrid::paintFixedCells(QPainter& p, const std::vector<QRect>& cells) {
  // Each cell raised: light on the top and left, shadow on the bottom and right, the shadow
  // owning the corners it shares with the light. Edges are one-pixel rectangles: filling them
  // paints the pixels a one-pixel line would, at a fraction of a line's cost.
  for (const QRect& r : cells) {
    p.fillRect(r, fixedColor_);
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), kEdgeLight);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), kEdgeLight);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), kEdgeShadow);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), kEdgeShadow);
  }
}

void TDBGrid::paintTitleRow(QPainter& p, const QRect& clip) {
  if (clip.top() >= geo_.titleHeight) return;
  std::vector<QRect> cells;
  if (geo_.indicatorWidth > 0) cells.push_back(geo_.cellRect(-1, -1));
  const int last = geo_.lastShownCol(viewport()->width());
  const int firstTitle = static_cast<int>(cells.size());
  for (int c = geo_.leftCol; c <= last && c < columnCount(); ++c) {
    const QRect r = geo_.cellRect(c, -1);
    if (r.intersects(clip)) cells.push_back(r);
  }
  paintFixedCells(p, cells);
  p.setFont(titleFont_);
  p.setPen(titleFontColor_);
  // A title stays inside its own cell; the edges are painted first, as the text may overlap them.
  int i = firstTitle;
  for (int c = geo_.leftCol; c <= last && c < columnCount(); ++c) {
    const QRect r = geo_.cellRect(c, -1);
    if (!r.intersects(clip)) continue;
    p.setClipRect(cells[static_cast<size_t>(i++)]);
    p.drawText(r.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
               columns_[c].title);
  }
  p.setClipping(false);
}

void TDBGrid::paintIndicatorImage(QPainter& p, int row) {
  if (!isActive() || row != row_) return;
  const QRect r = geo_.cellRect(-1, row);
  assets::Indicator kind = assets::Indicator::Arrow;
  const TDataSetState state = link_->dataSet()->state();
  if (state == dsEdit) kind = assets::Indicator::EditMark;
  if (state == dsInsert) kind = assets::Indicator::InsertMark;
  const QImage image = assets::indicator(kind);
  p.drawImage(r.left() + (r.width() - image.width()) / 2,
              r.top() + (r.height() - image.height()) / 2, image);
}

void TDBGrid::paintDataRows(QPainter& p, const QRect& clip) {
  const int painted = rowsInUse();
  if (geo_.indicatorWidth > 0) {
    std::vector<QRect> cells;
    for (int row = 0; row < painted; ++row)
      if (geo_.cellRect(-1, row).intersects(clip)) cells.push_back(geo_.cellRect(-1, row));
    paintFixedCells(p, cells);
    if (row_ < painted && geo_.cellRect(-1, row_).intersects(clip)) paintIndicatorImage(p, row_);
  }
  const bool selected = hasFocus() || (options_.testFlag(dgAlwaysShowSelection) && isActive());
  const int last = geo_.lastShownCol(viewport()->width());
  // The whole clip has the grid's colour already: an opaque colour needs no fill per cell.
  const bool fillCells = color_.alpha() != 255;
  const QColor highlightColor = palette().color(QPalette::Highlight);
  const QColor highlightText = palette().color(QPalette::HighlightedText);
  p.setFont(font());
  p.setPen(fontColor_);
  const QFontMetricsF metrics(font());
  for (int row = 0; row < painted; ++row) {
    for (int c = geo_.leftCol; c <= last && c < columnCount(); ++c) {
      const QRect r = geo_.cellRect(c, row);
      if (!r.intersects(clip)) continue;
      const bool current = selected && row == row_ && c == col_;
      const bool highlight = current && isActive();
      const QString text = shownText(c, row);
      // Everything of a cell stays inside it; the clip is set only for a cell that draws.
      if (!highlight && !fillCells && text.isEmpty() && !current) continue;
      p.setClipRect(r);
      if (highlight || fillCells) p.fillRect(r, highlight ? highlightColor : color_);
      const QColor& ink = highlight ? highlightText : fontColor_;
      if (!text.isEmpty()) {
        if (highlight) p.setPen(ink);
        const QRect box = textBox(r, metrics.horizontalAdvance(text));
        const auto align = columns_[c].rightAligned ? Qt::AlignRight : Qt::AlignLeft;
        p.drawText(box, align | Qt::AlignTop | Qt::TextSingleLine, text);
      }
      if (current) {
        p.setPen(QPen(ink, 1, Qt::DotLine));
        p.drawRect(r.adjusted(0, 0, -1, -1));
      }
      if (highlight || current) p.setPen(fontColor_);
    }
  }
  p.setClipping(false);
}

void TDBGrid::paintGridLines(QPainter& p, int rowsPainted) {
  const int last = std::min(geo_.lastShownCol(viewport()->width()), columnCount() - 1);
  if (last < geo_.leftCol) return;
  const QRect lastCell = geo_.cellRect(last, rowsPainted - 1);
  const int right = lastCell.right() + 1;    // x of the line right of the last column
  const int bottom = lastCell.bottom() + 1;  // y of the line under the last row
  const int dataTop = geo_.dataTop();
  const int dataLeft = geo_.dataLeft();
  // Black lines between fixed cells, silver ones between data cells; each line is filled as
  // a one-pixel rectangle (the pixels a one-pixel line covers, at a fraction of its cost).
  const auto vertical = [&p](int x, int y1, int y2, const QColor& color) {
    p.fillRect(QRect(x, y1, 1, y2 - y1 + 1), color);
  };
  const auto horizontal = [&p](int x1, int x2, int y, const QColor& color) {
    p.fillRect(QRect(x1, y, x2 - x1 + 1, 1), color);
  };
  if (geo_.colLine > 0) {
    for (int c = geo_.leftCol; c <= last; ++c) {
      const int x = geo_.cellRect(c, 0).right() + 1;
      if (geo_.titleHeight > 0) vertical(x, 0, geo_.titleHeight - 1, Qt::black);
      vertical(x, dataTop, bottom, kSilver);
    }
    if (geo_.indicatorWidth > 0) vertical(geo_.indicatorWidth, 0, bottom, Qt::black);
  }
  if (geo_.rowLine > 0) {
    if (geo_.titleHeight > 0) horizontal(0, right, geo_.titleHeight, Qt::black);
    for (int row = 0; row < rowsPainted; ++row) {
      const int y = geo_.rowTop(row) + geo_.rowHeight;
      if (geo_.indicatorWidth > 0) horizontal(0, geo_.indicatorWidth - 1, y, Qt::black);
      horizontal(dataLeft, right, y, kSilver);
    }
  }
}
