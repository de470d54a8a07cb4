// Painting of the record grid: fixed cells raised in the fixed colour, data cells in the grid's
// colour and font, black lines between fixed cells and silver ones between data cells, the
// current cell in selection colours while the grid has the focus. Reads only; moves nothing.
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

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

void TDBGrid::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  const QRect clip = e->rect();
  p.fillRect(clip, color_);
  if (geo_.titleHeight > 0) paintTitleRow(p, clip);
  paintDataRows(p, clip);
  paintGridLines(p, rowsInUse());
}

void TDBGrid::paintFixedCell(QPainter& p, const QRect& r) {
  p.fillRect(r, fixedColor_);
  // A raised inner edge: light on the top and left, shadow on the bottom and right.
  p.setPen(kEdgeLight);
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(kEdgeShadow);
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
}

void TDBGrid::paintTitleRow(QPainter& p, const QRect& clip) {
  if (geo_.indicatorWidth > 0) paintFixedCell(p, geo_.cellRect(-1, -1));
  p.setFont(titleFont_);
  const int last = geo_.lastShownCol(viewport()->width());
  for (int c = geo_.leftCol; c <= last && c < columnCount(); ++c) {
    const QRect r = geo_.cellRect(c, -1);
    if (!r.intersects(clip)) continue;
    paintFixedCell(p, r);
    p.save();
    p.setClipRect(r);
    p.setPen(titleFontColor_);
    p.drawText(r.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
               columns_[c].title);
    p.restore();
  }
}

void TDBGrid::paintIndicatorCell(QPainter& p, int row) {
  const QRect r = geo_.cellRect(-1, row);
  paintFixedCell(p, r);
  if (!isActive() || row != row_) return;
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
  const bool selected = hasFocus() || (options_.testFlag(dgAlwaysShowSelection) && isActive());
  const int last = geo_.lastShownCol(viewport()->width());
  const QFontMetrics fm(font());
  p.setFont(font());
  for (int row = 0; row < painted; ++row) {
    if (geo_.indicatorWidth > 0 && geo_.cellRect(-1, row).intersects(clip))
      paintIndicatorCell(p, row);
    for (int c = geo_.leftCol; c <= last && c < columnCount(); ++c) {
      const QRect r = geo_.cellRect(c, row);
      if (!r.intersects(clip)) continue;
      const bool current = selected && row == row_ && c == col_;
      const bool highlight = current && isActive();
      p.fillRect(r, highlight ? palette().color(QPalette::Highlight) : color_);
      const QString text = cellText(c, row);
      if (!text.isEmpty()) {
        p.save();
        p.setClipRect(r);
        p.setPen(highlight ? palette().color(QPalette::HighlightedText) : fontColor_);
        // Left-aligned text starts 2 px in, right-aligned text ends 3 px before the edge.
        const QRect box = r.adjusted(2, 2, -3, 0);
        const auto align = columns_[c].rightAligned ? Qt::AlignRight : Qt::AlignLeft;
        p.drawText(box, align | Qt::AlignTop | Qt::TextSingleLine, text);
        p.restore();
      }
      if (current) {
        p.save();
        p.setPen(QPen(highlight ? palette().color(QPalette::HighlightedText) : fontColor_, 1,
                      Qt::DotLine));
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.restore();
      }
    }
  }
}

void TDBGrid::paintGridLines(QPainter& p, int rowsPainted) {
  const int last = std::min(geo_.lastShownCol(viewport()->width()), columnCount() - 1);
  if (last < geo_.leftCol) return;
  const QRect lastCell = geo_.cellRect(last, rowsPainted - 1);
  const int right = lastCell.right() + 1;    // x of the line right of the last column
  const int bottom = lastCell.bottom() + 1;  // y of the line under the last row
  const int dataTop = geo_.dataTop();
  const int dataLeft = geo_.dataLeft();
  if (geo_.colLine > 0) {
    for (int c = geo_.leftCol; c <= last; ++c) {
      const int x = geo_.cellRect(c, 0).right() + 1;
      if (geo_.titleHeight > 0) {
        p.setPen(Qt::black);
        p.drawLine(x, 0, x, geo_.titleHeight - 1);
      }
      p.setPen(kSilver);
      p.drawLine(x, dataTop, x, bottom);
    }
    if (geo_.indicatorWidth > 0) {
      p.setPen(Qt::black);
      p.drawLine(geo_.indicatorWidth, 0, geo_.indicatorWidth, bottom);
    }
  }
  if (geo_.rowLine > 0) {
    if (geo_.titleHeight > 0) {
      p.setPen(Qt::black);
      p.drawLine(0, geo_.titleHeight, right, geo_.titleHeight);
    }
    for (int row = 0; row < rowsPainted; ++row) {
      const int y = geo_.rowTop(row) + geo_.rowHeight;
      if (geo_.indicatorWidth > 0) {
        p.setPen(Qt::black);
        p.drawLine(0, y, geo_.indicatorWidth - 1, y);
      }
      p.setPen(kSilver);
      p.drawLine(dataLeft, y, right, y);
    }
  }
}
