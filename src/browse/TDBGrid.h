// TDBGrid: the record grid. Shows the data set of its data source as a table of records under
// a title row, beside an indicator column; custom-painted on QAbstractScrollArea. It reads and
// moves records only through its data link and never holds more records than its rows show.
// Failures of the data set pass through uncaught to the application object.
// User-interface thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QFlags>
#include <QFont>
#include <QString>

#include <memory>
#include <vector>

#include "browse/GridGeometry.h"

class TDataSource;
class TField;
class GridLink;
class GridEditor;
class QLineEdit;

enum TDBGridOption : unsigned {
  dgEditing = 1u << 0,
  dgAlwaysShowEditor = 1u << 1,
  dgTitles = 1u << 2,
  dgIndicator = 1u << 3,
  dgColumnResize = 1u << 4,
  dgColLines = 1u << 5,
  dgRowLines = 1u << 6,
  dgTabs = 1u << 7,
  dgRowSelect = 1u << 8,
  dgAlwaysShowSelection = 1u << 9,
  dgConfirmDelete = 1u << 10,
  dgCancelOnExit = 1u << 11,
  dgMultiSelect = 1u << 12,
};
Q_DECLARE_FLAGS(TDBGridOptions, TDBGridOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TDBGridOptions)

class TDBGrid : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit TDBGrid(QWidget* parent = nullptr);
  ~TDBGrid() override;

  // The data source shown (not owned; may be null). It must outlive the grid or be unset.
  TDataSource* dataSource() const;
  void setDataSource(TDataSource* source);

  // Settings. The grid's Font is the widget's font (QWidget::setFont); the colours of the two
  // fonts are set apart, as Qt keeps colour out of QFont. Options take effect at once; of them
  // dgRowSelect, dgMultiSelect and dgAlwaysShowEditor are kept but change nothing.
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  QColor fontColor() const { return fontColor_; }
  void setFontColor(const QColor& color);
  QColor fixedColor() const { return fixedColor_; }
  void setFixedColor(const QColor& color);
  QFont titleFont() const { return titleFont_; }
  void setTitleFont(const QFont& font);
  QColor titleFontColor() const { return titleFontColor_; }
  void setTitleFontColor(const QColor& color);
  TDBGridOptions options() const { return options_; }
  void setOptions(TDBGridOptions options);
  bool readOnly() const { return readOnly_; }
  void setReadOnly(bool readOnly) { readOnly_ = readOnly; }

  // What the grid shows, for tests and tools.
  int columnCount() const { return static_cast<int>(columns_.size()); }
  int columnWidth(int col) const;
  QString columnTitle(int col) const;
  TField* columnField(int col) const;  // null for the column of an inactive grid
  int currentColumn() const { return col_; }
  TField* selectedField() const { return columnField(col_); }
  int currentRow() const { return row_; }  // the current record's data row, from 0
  int leftColumn() const { return geo_.leftCol; }
  int visibleRowCount() const { return rows_; }  // fully visible data rows
  int shownRecordCount() const;                  // data rows that show a record
  int rowHeight() const { return geo_.rowHeight; }
  int titleRowHeight() const { return geo_.titleHeight; }
  // A cell in viewport coordinates: col -1 is the indicator, row -1 the title row.
  QRect cellRect(int col, int row) const { return geo_.cellRect(col, row); }
  // The text a data cell shows ("(MEMO)" for a memo with text); empty outside the records.
  QString cellText(int col, int row) const;
  // That text as drawn: ended by an elision mark where the whole would not fit in the cell.
  QString shownText(int col, int row) const;
  // The cell editor laid over the current cell (null until first opened; hidden when closed).
  QLineEdit* inplaceEditor() const;
  bool editorOpen() const;

 signals:
  // A refused key or character: the grid has beeped.
  void beeped();

 protected:
  bool event(QEvent* e) override;
  bool focusNextPrevChild(bool next) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void changeEvent(QEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  friend class GridLink;
  friend class GridEditor;

  struct Column {
    TField* field = nullptr;
    QString title;
    int width = 64;
    bool rightAligned = false;
  };
  enum class Drag { None, Resize, Move };

  bool isActive() const;
  void beep();

  // Notices of the data link.
  void linkActiveChanged();
  void linkEditingChanged();
  void linkDataSetChanged();
  void linkScrolled(int distance);
  void linkRecordChanged(TField* field);
  void linkUpdateData();
  void linkFocusControl(TField* field);

  // Metrics, columns and scroll bars (TDBGrid.cpp, GridColumns.cpp).
  void updateMetrics();
  void updateRowCount();
  // A new result (newResult) is shown from its first column, scrolled only as far as it takes
  // to bring some of the current column into view; otherwise the current column is shown whole.
  void rebuildColumns(bool newResult = false);
  int defaultWidth(const TField* field, const QString& title) const;
  void setColumnWidthByUser(int col, int width);
  void moveColumnByUser(int from, int to);
  void updateVerticalScrollBar();
  void updateHorizontalScrollBar();
  void verticalAction(int action);
  void verticalReleased();
  void horizontalMoved(int value);
  void syncCurrentRow();
  void invalidateRow(int row);

  // Moves (GridKeys.cpp).
  bool handleActiveKey(QKeyEvent* e);
  void selectColumn(int col);
  void moveUp();
  void moveDown();
  void tabForward();
  void tabBackward();
  bool isTabStop(int col) const;
  bool insertUntouched() const;
  bool canAppend() const;
  void leaveGrid();
  void settleCell();  // writes pending text and closes the editor before a move

  // Painting (GridPaint.cpp).
  void paintTitleRow(QPainter& p, const QRect& clip);
  void paintDataRows(QPainter& p, const QRect& clip);
  void paintIndicatorImage(QPainter& p, int row);  // the current record's mark
  void paintFixedCells(QPainter& p, const std::vector<QRect>& cells);
  void paintGridLines(QPainter& p, int rowsPainted);
  QRect textBox(const QRect& cell, qreal textWidth) const;  // where a cell's text is drawn
  int rowsInUse() const;

  // Cell editing (GridEditor.cpp). Pending cell text is the editor's text from the first
  // permitted change until it is written into its field or dropped.
  void writePendingText();  // throws the field's refusal; the text stays pending
  void dropPendingText();
  bool hasPendingText() const;
  bool gridHasFocus() const;  // the grid or its editor
  bool acceptsCharacter(const QString& text) const;
  bool canEditCell() const;
  bool beginTyping();  // asks to edit; false when typing is not permitted
  void showEditor(bool selectAll);
  void hideEditor();
  void placeEditor();
  void reloadEditor(bool onlyWhenDiffers);
  bool handleEditingKey(QKeyEvent* e);
  void focusLeft(Qt::FocusReason reason);

  std::unique_ptr<GridLink> link_;
  QColor color_;
  QColor fontColor_;
  QColor fixedColor_;
  QFont titleFont_;
  QColor titleFontColor_;
  TDBGridOptions options_;
  bool readOnly_ = false;

  std::vector<Column> columns_;
  GridGeometry geo_;
  int rows_ = 1;       // fully visible data rows
  int col_ = 0;        // current data column
  int resultCol_ = 0;  // the current column's number that a new result starts from
  int row_ = 0;        // current data row
  bool updatingBars_ = false;

  GridEditor* editor_ = nullptr;  // child of the viewport
  bool editorOpen_ = false;
  bool pending_ = false;

  Drag drag_ = Drag::None;
  int dragCol_ = -1;
};
