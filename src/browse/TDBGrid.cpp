// The record grid's settings, metrics, scroll bars and the notices of its data link. Columns
// are in GridColumns.cpp, painting in GridPaint.cpp, keys in GridKeys.cpp, the mouse in
// GridMouse.cpp, cell editing in GridEditor.cpp.
#include "browse/TDBGrid.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>

#include <algorithm>

#include "browse/GridAccessible.h"
#include "browse/GridLink.h"
#include "data/TDataSet.h"

TDBGrid::TDBGrid(QWidget* parent)
    : QAbstractScrollArea(parent),
      link_(std::make_unique<GridLink>(this)),
      color_(Qt::white),
      fontColor_(Qt::black),
      fixedColor_(QColor(192, 192, 192)),
      titleFont_(font()),
      titleFontColor_(Qt::black),
      options_(dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines |
               dgTabs | dgConfirmDelete | dgCancelOnExit) {
  browse::installAccessibility();
  // A sunken two-pixel edge, as the bordered grid of the form shows it.
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(2);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setAutoFillBackground(false);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setMouseTracking(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QScrollBar* vbar = verticalScrollBar();
  vbar->setRange(0, 0);
  vbar->setTracking(false);
  connect(vbar, &QScrollBar::actionTriggered, this, &TDBGrid::verticalAction);
  connect(vbar, &QScrollBar::sliderReleased, this, &TDBGrid::verticalReleased);
  horizontalScrollBar()->setRange(0, 0);
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &TDBGrid::horizontalMoved);
  updateMetrics();
  rebuildColumns();
}

TDBGrid::~TDBGrid() {
  // The link must stop reporting to a half-destroyed grid.
  link_->setDataSource(nullptr);
}

TDataSource* TDBGrid::dataSource() const {
  return link_->dataSource();
}

void TDBGrid::setDataSource(TDataSource* source) {
  if (source == link_->dataSource()) return;
  link_->setDataSource(source);
  // The link reports a change of activity itself; a source of the same activity still
  // brings other fields and records.
  linkActiveChanged();
}

void TDBGrid::setColor(const QColor& color) {
  color_ = color;
  viewport()->update();
}

void TDBGrid::setFontColor(const QColor& color) {
  fontColor_ = color;
  viewport()->update();
}

void TDBGrid::setFixedColor(const QColor& color) {
  fixedColor_ = color;
  viewport()->update();
}

void TDBGrid::setTitleFont(const QFont& font) {
  titleFont_ = font;
  updateMetrics();
  rebuildColumns();
}

void TDBGrid::setTitleFontColor(const QColor& color) {
  titleFontColor_ = color;
  viewport()->update();
}

void TDBGrid::setOptions(TDBGridOptions options) {
  options_ = options;
  updateMetrics();
  rebuildColumns();
}

bool TDBGrid::isActive() const {
  return link_->active();
}

void TDBGrid::beep() {
  QApplication::beep();
  emit beeped();
}

// --- Metrics ---

void TDBGrid::updateMetrics() {
  geo_.indicatorWidth = options_.testFlag(dgIndicator) ? 11 : 0;
  geo_.colLine = options_.testFlag(dgColLines) ? 1 : 0;
  geo_.rowLine = options_.testFlag(dgRowLines) ? 1 : 0;
  geo_.rowHeight = QFontMetrics(font()).height() + 4;
  geo_.titleHeight = options_.testFlag(dgTitles) ? QFontMetrics(titleFont_).height() + 4 : 0;
  updateRowCount();
}

void TDBGrid::updateRowCount() {
  rows_ = geo_.fullRows(viewport()->height());
  if (isActive() && link_->bufferCount() != rows_) {
    link_->setBufferCount(rows_);
    syncCurrentRow();
    updateVerticalScrollBar();
  }
  viewport()->update();
}

int TDBGrid::shownRecordCount() const {
  return isActive() ? std::min(link_->recordCount(), rows_) : 0;
}

int TDBGrid::rowsInUse() const {
  return isActive() ? std::max(1, std::min(link_->recordCount(), rows_)) : 1;
}

void TDBGrid::syncCurrentRow() {
  row_ = isActive() ? std::clamp(link_->activeRecord(), 0, rows_ - 1) : 0;
  placeEditor();
}

void TDBGrid::invalidateRow(int row) {
  if (row < 0 || row >= rows_) return;
  viewport()->update(QRect(0, geo_.rowTop(row), viewport()->width(), geo_.rowHeight + 1));
}

// --- Scroll bars ---

void TDBGrid::updateVerticalScrollBar() {
  QScrollBar* bar = verticalScrollBar();
  updatingBars_ = true;
  if (!isActive()) {
    bar->setRange(0, 0);
  } else {
    TDataSet* ds = link_->dataSet();
    if (ds->isSequenced() && ds->recordCountExact()) {
      // Positions 1..count with a page of the visible rows: the thumb spans the rows shown.
      const std::int64_t count = std::max<std::int64_t>(1, ds->recordCount());
      bar->setRange(1, static_cast<int>(std::min<std::int64_t>(count, INT32_MAX)));
      bar->setPageStep(rows_);
      const std::int64_t recNo = ds->recNo();
      if (recNo > 0)
        bar->setValue(static_cast<int>(std::min<std::int64_t>(recNo, INT32_MAX)));
      else if (ds->state() == dsInsert && ds->eof())
        bar->setValue(bar->maximum());
    } else {
      bar->setRange(0, 4);
      bar->setPageStep(1);
      bar->setValue(ds->bof() ? 0 : ds->eof() ? 4 : 2);
    }
    bar->setSingleStep(1);
  }
  bar->setSliderPosition(bar->value());
  updatingBars_ = false;
}

void TDBGrid::verticalAction(int action) {
  if (!isActive()) return;
  TDataSet* ds = link_->dataSet();
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      settleCell();
      ds->moveBy(-link_->activeRecord() - 1);
      break;
    case QAbstractSlider::SliderSingleStepAdd:
      settleCell();
      ds->moveBy(link_->recordCount() - link_->activeRecord());
      break;
    case QAbstractSlider::SliderPageStepSub:
      settleCell();
      ds->moveBy(-rows_);
      break;
    case QAbstractSlider::SliderPageStepAdd:
      settleCell();
      ds->moveBy(rows_);
      break;
    case QAbstractSlider::SliderToMinimum:
      settleCell();
      ds->First();
      break;
    case QAbstractSlider::SliderToMaximum:
      settleCell();
      ds->Last();
      break;
    default:
      return;  // the thumb moves freely until it is released
  }
  // The bar applies its own step after this slot: put it back where the record is.
  updateVerticalScrollBar();
}

void TDBGrid::verticalReleased() {
  if (!isActive()) return;
  TDataSet* ds = link_->dataSet();
  const int pos = verticalScrollBar()->sliderPosition();
  settleCell();
  // While the count is an estimate the bar shows the beginning, the end and between.
  if (ds->isSequenced() && ds->recordCountExact()) {
    const std::int64_t count = ds->recordCount();
    if (pos <= 1)
      ds->First();
    else if (pos >= count)
      ds->Last();
    else
      ds->setRecNo(pos);
  } else {
    switch (pos) {
      case 0:
        ds->First();
        break;
      case 1:
        ds->moveBy(-rows_);
        break;
      case 3:
        ds->moveBy(rows_);
        break;
      case 4:
        ds->Last();
        break;
      default:
        break;
    }
  }
  updateVerticalScrollBar();
}

void TDBGrid::updateHorizontalScrollBar() {
  const int width = viewport()->width();
  QScrollBar* bar = horizontalScrollBar();
  updatingBars_ = true;
  bar->setRange(0, geo_.maxLeftCol(width));
  bar->setPageStep(std::max(1, geo_.lastShownCol(width) - geo_.leftCol));
  bar->setValue(geo_.leftCol);
  updatingBars_ = false;
}

void TDBGrid::horizontalMoved(int value) {
  if (updatingBars_ || value == geo_.leftCol) return;
  geo_.leftCol = std::clamp(value, 0, std::max(0, columnCount() - 1));
  placeEditor();
  viewport()->update();
}

// --- Notices of the data link ---

void TDBGrid::linkActiveChanged() {
  // Pending text is lost with the result.
  pending_ = false;
  hideEditor();
  if (isActive()) link_->setBufferCount(rows_);
  rebuildColumns(true);
  syncCurrentRow();
  updateVerticalScrollBar();
  viewport()->update();
  browse::gridRecordsShown(this);
}

void TDBGrid::linkEditingChanged() {
  // Back in browse without the text collected (Cancel, from the navigator or elsewhere): the
  // pending text belonged to the dropped changes, and no field could take it any more. The
  // data change that follows shows the stored value in the editor.
  if (!link_->editing()) pending_ = false;
  invalidateRow(row_);
}

void TDBGrid::linkDataSetChanged() {
  syncCurrentRow();
  reloadEditor(false);
  updateVerticalScrollBar();
  viewport()->update();
  browse::gridRecordsShown(this);
}

void TDBGrid::linkScrolled(int distance) {
  pending_ = false;
  hideEditor();
  const int oldRow = row_;
  syncCurrentRow();
  const int step = geo_.rowHeight + geo_.rowLine;
  const int used = rowsInUse();
  if (distance != 0 && std::abs(distance) < used) {
    // Shift the painted records; only the rows that came into view are painted anew.
    const QRect rows(0, geo_.dataTop(), viewport()->width(), used * step);
    viewport()->scroll(0, -distance * step, rows);
    invalidateRow(oldRow - distance);
    invalidateRow(row_);
  } else if (distance != 0) {
    // A new page of records: the title row stays as it is.
    const QRect data(0, geo_.dataTop(), viewport()->width(), viewport()->height());
    viewport()->update(data);
  } else {
    invalidateRow(oldRow);
    invalidateRow(row_);
  }
  updateVerticalScrollBar();
  distance != 0 ? browse::gridRecordsShown(this) : browse::gridCurrentMoved(this);
}

void TDBGrid::linkRecordChanged(TField*) {
  invalidateRow(row_);
}

void TDBGrid::linkUpdateData() {
  writePendingText();
}

void TDBGrid::linkFocusControl(TField* field) {
  for (int c = 0; c < columnCount(); ++c) {
    if (columns_[c].field == field) {
      selectColumn(c);
      setFocus(Qt::OtherFocusReason);
      showEditor(true);
      return;
    }
  }
}

// --- Events ---

bool TDBGrid::event(QEvent* e) {
  // Tab and Shift+Tab belong to the grid: they must reach keyPressEvent, never move the focus.
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
      keyPressEvent(k);
      return true;
    }
  }
  return QAbstractScrollArea::event(e);
}

bool TDBGrid::focusNextPrevChild(bool) {
  return false;
}

void TDBGrid::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  updateRowCount();
  updateHorizontalScrollBar();
}

void TDBGrid::focusInEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusInEvent(e);
  invalidateRow(row_);
  // Coming back to a grid whose editor is open goes on in the editor.
  if (editorOpen() && inplaceEditor()->isVisible() && e->reason() != Qt::OtherFocusReason)
    inplaceEditor()->setFocus(e->reason());
}

void TDBGrid::focusOutEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusOutEvent(e);
  invalidateRow(row_);
  focusLeft(e->reason());
}

// The focus went from the grid or its editor to somewhere else: leaving the grid, unless it
// stays inside (grid and editor) or only another window or a popup menu took it for a while.
void TDBGrid::focusLeft(Qt::FocusReason reason) {
  if (gridHasFocus() || reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
    return;
  invalidateRow(row_);
  if (isActive()) leaveGrid();
}

void TDBGrid::changeEvent(QEvent* e) {
  QAbstractScrollArea::changeEvent(e);
  if (e->type() == QEvent::FontChange) {
    updateMetrics();
    rebuildColumns();
  }
}

// The scroll bars stand for records and columns, not pixels: the grid moves itself.
void TDBGrid::scrollContentsBy(int, int) {}
