// The record grid's keyboard: moves between records and columns, the append on Down, Tab
// across records, and what happens when the focus leaves the grid. Every move first writes
// any pending cell text; failures of the data set pass through uncaught.
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

#include "browse/GridAccessible.h"
#include "browse/GridLink.h"
#include "browse/TDBGrid.h"
#include "data/TDataSet.h"
#include "data/TField.h"

void TDBGrid::keyPressEvent(QKeyEvent* e) {
  // The grid keeps every key it knows, so none of them moves the focus or reaches the form.
  e->accept();
  if (isActive() && (handleActiveKey(e) || handleEditingKey(e))) return;
  const QString text = e->text();
  const bool typed = !text.isEmpty() && text.at(0).unicode() >= 32 &&
                     !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
  if (!isActive() && typed) {
    beep();
    return;
  }
  switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return;
    default:
      if (!typed) e->ignore();
  }
}

bool TDBGrid::handleActiveKey(QKeyEvent* e) {
  TDataSet* ds = link_->dataSet();
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  const bool single = columnCount() == 1;
  switch (e->key()) {
    case Qt::Key_Up:
      settleCell();
      if (ctrl)
        ds->moveBy(-link_->activeRecord());
      else
        moveUp();
      return true;
    case Qt::Key_Down:
      settleCell();
      if (ctrl)
        ds->moveBy(link_->recordCount() - 1 - link_->activeRecord());
      else
        moveDown();
      return true;
    case Qt::Key_Left:
      selectColumn(ctrl ? 0 : std::max(0, col_ - 1));
      return true;
    case Qt::Key_Right:
      selectColumn(ctrl ? columnCount() - 1 : std::min(columnCount() - 1, col_ + 1));
      return true;
    case Qt::Key_Home:
      settleCell();
      if (ctrl || single)
        ds->First();
      else
        selectColumn(0);
      return true;
    case Qt::Key_End:
      settleCell();
      if (ctrl || single)
        ds->Last();
      else
        selectColumn(columnCount() - 1);
      return true;
    case Qt::Key_PageUp:
      settleCell();
      ds->moveBy(ctrl ? -link_->activeRecord() : -rows_);
      return true;
    case Qt::Key_PageDown:
      settleCell();
      ds->moveBy(ctrl ? link_->recordCount() - 1 - link_->activeRecord() : rows_);
      return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      if (e->modifiers() & Qt::AltModifier) return true;
      if (!options_.testFlag(dgTabs)) return true;
      if (e->key() == Qt::Key_Backtab || (e->modifiers() & Qt::ShiftModifier))
        tabBackward();
      else
        tabForward();
      return true;
    default:
      return false;
  }
}

// An insert that nobody has typed into yet: no field written and no pending cell text.
bool TDBGrid::insertUntouched() const {
  const TDataSet* ds = link_->dataSet();
  return ds->state() == dsInsert && !ds->modified() && !hasPendingText();
}

bool TDBGrid::canAppend() const {
  return !readOnly_ && options_.testFlag(dgEditing) && link_->dataSet()->canModify();
}

void TDBGrid::moveUp() {
  TDataSet* ds = link_->dataSet();
  if (insertUntouched() && ds->eof())
    ds->Cancel();
  else
    ds->Prior();
}

void TDBGrid::moveDown() {
  TDataSet* ds = link_->dataSet();
  if (insertUntouched()) {
    if (!ds->eof()) ds->Cancel();
    return;
  }
  ds->Next();
  if (ds->eof() && canAppend()) ds->Append();
}

void TDBGrid::selectColumn(int col) {
  col = std::clamp(col, 0, columnCount() - 1);
  if (col == col_) return;
  settleCell();
  const int old = col_;
  col_ = col;
  resultCol_ = col;
  const int left = geo_.leftColShowing(col_, viewport()->width());
  if (left != geo_.leftCol) {
    geo_.leftCol = left;
    updateHorizontalScrollBar();
    viewport()->update();
  } else {
    viewport()->update(geo_.cellRect(old, row_).adjusted(0, 0, 1, 1));
    viewport()->update(geo_.cellRect(col_, row_).adjusted(0, 0, 1, 1));
  }
  browse::gridCurrentMoved(this);
}

bool TDBGrid::isTabStop(int col) const {
  const TField* field = columnField(col);
  return field && !field->readOnly();
}

void TDBGrid::tabForward() {
  for (int c = col_ + 1; c < columnCount(); ++c) {
    if (isTabStop(c)) return selectColumn(c);
  }
  const int first = [&] {
    for (int c = 0; c < columnCount(); ++c)
      if (isTabStop(c)) return c;
    return -1;
  }();
  if (first < 0) return;  // no column takes the caret: Tab has nowhere to go
  settleCell();
  moveDown();
  selectColumn(first);
}

void TDBGrid::tabBackward() {
  for (int c = col_ - 1; c >= 0; --c) {
    if (isTabStop(c)) return selectColumn(c);
  }
  const int last = [&] {
    for (int c = columnCount() - 1; c >= 0; --c)
      if (isTabStop(c)) return c;
    return -1;
  }();
  if (last < 0) return;
  settleCell();
  moveUp();
  selectColumn(last);
}

void TDBGrid::leaveGrid() {
  TDataSet* ds = link_->dataSet();
  if (options_.testFlag(dgCancelOnExit) && insertUntouched()) {
    ds->Cancel();
    return;
  }
  try {
    writePendingText();
  } catch (...) {
    // The refused text stays in its open editor, which takes the focus back to show it.
    if (editorOpen()) {
      placeEditor();
      inplaceEditor()->setFocus(Qt::OtherFocusReason);
    } else {
      setFocus(Qt::OtherFocusReason);
    }
    throw;
  }
  hideEditor();
}

void TDBGrid::settleCell() {
  writePendingText();
  hideEditor();
}
