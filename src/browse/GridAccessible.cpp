// The grid as an accessible table and the navigator's buttons as push buttons. Cells are made
// on demand and kept, each with the id the framework gives it, until the records shown change.
#include "browse/GridAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QScrollBar>

#include "browse/NavButton.h"
#include "browse/TDBGrid.h"
#include "data/TField.h"

namespace browse {
namespace {

// Declared ahead because GridCell::columnHeaderCells, defined after GridTable, casts its parent to
// it.
class GridTable;

// One cell: a column header (row -1) or the field of a record shown.
class GridCell : public QAccessibleInterface, public QAccessibleTableCellInterface {
 public:
  // The row is -1 for the column header and from 0 for each record shown. Neither the row nor the
  // column is checked here.
  GridCell(TDBGrid* grid, int row, int col) : grid_(grid), row_(row), col_(col) {}

  // grid_ is a QPointer, so a cell turns invalid once the grid is destroyed or its column count
  // drops to col_ or below. The row is not checked.
  bool isValid() const override { return grid_ && col_ < grid_->columnCount(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return grid_ ? grid_->windowHandle() : nullptr; }
  // When the factory is installed, this is the GridTable that created the cell.
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(grid_); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessible::Role role() const override {
    return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::Cell;
  }
  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name || !isValid()) return {};
    return row_ < 0 ? grid_->columnTitle(col_) : grid_->cellText(col_, row_);
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect r = grid_->cellRect(col_, row_);
    // cellRect is in viewport coordinates, and accessibility rectangles are given in screen
    // coordinates, hence the mapping.
    return QRect(grid_->viewport()->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    // Header cells get no focus, selection or read-only flags. A record cell is selected only when
    // it is the current cell, and focused only if the grid also has the focus.
    if (row_ >= 0) {
      s.focusable = s.selectable = true;
      s.selected = isSelected();
      s.focused = s.selected && grid_->hasFocus();
      s.readOnly = grid_->readOnly();
    }
    const QRect visible = grid_->viewport()->rect();
    // A cell scrolled out of the viewport, for example a column off to the right, is reported as
    // both invisible and offscreen.
    s.invisible = s.offscreen = !grid_->cellRect(col_, row_).intersects(visible);
    return s;
  }
  // Answering TableCellInterface is what lets indexOfChild call tableCellInterface() on a cell.
  void* interface_cast(QAccessible::InterfaceType t) override {
    return t == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this)
                                                : nullptr;
  }

  bool isSelected() const override {
    return isValid() && row_ >= 0 && row_ == grid_->currentRow() && col_ == grid_->currentColumn();
  }
  QList<QAccessibleInterface*> columnHeaderCells() const override;
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return col_; }
  int rowIndex() const override { return row_; }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return parent(); }

 private:
  QPointer<TDBGrid> grid_;
  int row_, col_;
};

// The grid: children are the column headers, then the records shown row by row.
class GridTable : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit GridTable(TDBGrid* grid) : QAccessibleWidget(grid, QAccessible::Table) {}
  ~GridTable() override { dropCells(); }

  TDBGrid* grid() const { return static_cast<TDBGrid*>(widget()); }

  // The extra row holds the headers. For example, 3 columns and 20 records shown give 3 × 21 = 63
  // children.
  int childCount() const override { return columnCount() * (rowCount() + 1); }
  QAccessibleInterface* child(int index) const override {
    const int cols = columnCount();
    if (index < 0 || cols == 0 || index >= childCount()) return nullptr;
    // Row-major order with the headers first. With 3 columns, index 7 gives row 7/3 − 1 = 1 and
    // column 7%3 = 1, while indexes 0 to 2 are headers.
    return cell(index / cols - 1, index % cols);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child || child->role() == QAccessible::Table) return -1;
    auto* c = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
    if (!c) return -1;
    // This inverts child(): row 1 and column 1 with 3 columns give (1 + 1) × 3 + 1 = 7.
    return (c->rowIndex() + 1) * columnCount() + c->columnIndex();
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    // Maps the global point into the viewport, then tests every header and shown cell in turn.
    const QPoint p = grid()->viewport()->mapFromGlobal(QPoint(x, y));
    for (int row = -1; row < rowCount(); ++row)
      for (int col = 0; col < columnCount(); ++col)
        if (grid()->cellRect(col, row).contains(p)) return cell(row, col);
    return nullptr;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  // The table.
  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int row, int col) const override {
    // Only record rows count here, not headers. A negative current row, meaning no record is
    // shown, therefore makes current() null.
    if (row < 0 || row >= rowCount() || col < 0 || col >= columnCount()) return nullptr;
    return cell(row, col);
  }
  int columnCount() const override { return grid()->columnCount(); }
  // Only the records the grid shows, not the whole data set.
  int rowCount() const override { return grid()->shownRecordCount(); }
  QString columnDescription(int col) const override { return grid()->columnTitle(col); }
  QString rowDescription(int) const override { return {}; }
  // At most one cell, the current one, counts as selected. Whole rows and columns are never
  // reported, and requests to select them are refused.
  int selectedCellCount() const override { return current() ? 1 : 0; }
  QList<QAccessibleInterface*> selectedCells() const override {
    if (auto* c = current()) return {c};
    return {};
  }
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override { return 0; }
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override { return {}; }
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int) const override { return false; }
  bool selectRow(int) override { return false; }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int) override { return false; }
  bool unselectColumn(int) override { return false; }
  // Cached cells are dropped whenever the table model is reported as changed.
  void modelChange(QAccessibleTableModelChangeEvent*) override { dropCells(); }

  // The current cell, or null when no record is shown.
  QAccessibleInterface* current() const {
    return cellAt(grid()->currentRow(), grid()->currentColumn());
  }
  QAccessibleInterface* cell(int row, int col) const {
    // The key for row 2, column 5 is 3 × 4096 + 5 = 12293, and a header cell's key is its column.
    // Keys stay distinct while columns number fewer than 4096.
    const int key = (row + 1) * 4096 + col;
    if (auto found = cells_.constFind(key); found != cells_.constEnd())
      return QAccessible::accessibleInterface(*found);
    auto* made = new GridCell(grid(), row, col);
    // The framework keeps the cell under the returned id. The cache stores only the id and looks
    // the interface up again on later calls.
    cells_.insert(key, QAccessible::registerAccessibleInterface(made));
    return made;
  }

 private:
  // Runs on a model change and on destruction. Each cached id is deleted through the framework and
  // the cache is emptied.
  void dropCells() {
    for (QAccessible::Id id : std::as_const(cells_)) QAccessible::deleteAccessibleInterface(id);
    cells_.clear();
  }
  // Mutable because the const lookups fill it.
  mutable QHash<int, QAccessible::Id> cells_;
};

QList<QAccessibleInterface*> GridCell::columnHeaderCells() const {
  auto* table = static_cast<GridTable*>(parent());
  // Header cells have no header of their own. A record cell gets the header of its column.
  if (!table || row_ < 0) return {};
  return {table->cell(-1, col_)};
}

QAccessibleInterface* factory(const QString& className, QObject* object) {
  // The grid is matched by class name and the navigator buttons by type. Null leaves every other
  // object to other factories.
  if (className == QLatin1String("TDBGrid") && object->isWidgetType())
    return new GridTable(static_cast<TDBGrid*>(object));
  if (auto* button = dynamic_cast<NavButton*>(object))
    return new QAccessibleWidget(button, QAccessible::Button);
  return nullptr;
}

// The grid's table, only while a screen reader listens: otherwise nothing is made or sent.
GridTable* tableOf(TDBGrid* grid) {
  if (!QAccessible::isActive()) return nullptr;
  return dynamic_cast<GridTable*>(QAccessible::queryAccessibleInterface(grid));
}

}  // namespace

void installAccessibility() {
  // The static initialiser makes sure the factory is installed only once, however often this is
  // called.
  static const bool installed = (QAccessible::installFactory(factory), true);
  (void)installed;
}

void gridRecordsShown(TDBGrid* grid) {
  if (!tableOf(grid)) return;
  // Sent before the current cell is announced, so that the cells cached for the previous records
  // are dropped through modelChange first.
  QAccessibleTableModelChangeEvent reset(grid, QAccessibleTableModelChangeEvent::ModelReset);
  QAccessible::updateAccessibility(&reset);
  gridCurrentMoved(grid);
}

void gridCurrentMoved(TDBGrid* grid) {
  GridTable* table = tableOf(grid);
  QAccessibleInterface* cell = table ? table->current() : nullptr;
  if (!cell) return;
  const int index = table->indexOfChild(cell);
  QAccessibleEvent selection(grid, QAccessible::Selection);
  selection.setChild(index);
  QAccessible::updateAccessibility(&selection);
  // A focus event is sent only while the grid has the focus. Otherwise the selection event alone
  // reports the move.
  if (grid->hasFocus()) {
    QAccessibleEvent focus(grid, QAccessible::Focus);
    focus.setChild(index);
    QAccessible::updateAccessibility(&focus);
  }
}

}  // namespace browse
