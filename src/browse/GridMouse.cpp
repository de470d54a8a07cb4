// The record grid's mouse: a press takes the focus and picks a record and column; in the title
// row a press near a column's right edge resizes it and elsewhere moves it; the wheel moves one
// record per notch. No sorting on a title click.
#include <QCursor>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

#include "browse/GridLink.h"
#include "browse/TDBGrid.h"
#include "data/TDataSet.h"

void TDBGrid::mousePressEvent(QMouseEvent* e) {
  e->accept();
  setFocus(Qt::MouseFocusReason);
  if (!isActive() || !gridHasFocus()) return;  // a refused leave elsewhere keeps the focus there
  const QPoint pos = e->position().toPoint();
  const int col = geo_.columnAt(pos.x());
  const int row = geo_.rowAt(pos.y());
  if (row < 0) {
    if (e->button() != Qt::LeftButton || !options_.testFlag(dgColumnResize)) return;
    const int edge = geo_.resizeEdgeAt(pos.x());
    if (edge >= 0) {
      drag_ = Drag::Resize;
      dragCol_ = edge;
    } else if (col >= 0) {
      drag_ = Drag::Move;
      dragCol_ = col;
    }
    return;
  }
  // An empty result still shows one (blank) data row, and a press on it picks its column.
  if (col == -2 || row >= std::max(1, link_->recordCount())) return;
  const bool wasCurrent = row == row_ && col == col_;
  settleCell();
  link_->dataSet()->moveBy(row - link_->activeRecord());
  if (col >= 0) selectColumn(col);
  // A left press on the cell that was already current opens its editor.
  if (wasCurrent && e->button() == Qt::LeftButton) showEditor(true);
}

void TDBGrid::mouseMoveEvent(QMouseEvent* e) {
  e->accept();
  const QPoint pos = e->position().toPoint();
  const bool onEdge = drag_ == Drag::Resize ||
                      (drag_ == Drag::None && isActive() && options_.testFlag(dgColumnResize) &&
                       geo_.rowAt(pos.y()) < 0 && geo_.resizeEdgeAt(pos.x()) >= 0);
  viewport()->setCursor(onEdge ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void TDBGrid::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  const Drag drag = std::exchange(drag_, Drag::None);
  const int from = std::exchange(dragCol_, -1);
  if (drag == Drag::None || e->button() != Qt::LeftButton || !isActive()) return;
  const QPoint pos = e->position().toPoint();
  if (drag == Drag::Resize) {
    const QRect cell = geo_.cellRect(from, -1);
    if (!cell.isEmpty()) setColumnWidthByUser(from, pos.x() - cell.left());
    return;
  }
  int to = geo_.columnAt(pos.x());
  if (to == -1) to = geo_.leftCol;
  if (to == -2) to = columnCount() - 1;
  moveColumnByUser(from, to);
}

void TDBGrid::wheelEvent(QWheelEvent* e) {
  e->accept();
  if (!isActive()) return;
  const int notches = e->angleDelta().y() / 120;
  if (notches == 0) return;
  settleCell();
  link_->dataSet()->moveBy(-notches);
}
