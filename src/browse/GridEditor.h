// The record grid's cell editor: a borderless one-line text box laid over the current cell.
// It only filters what goes into its text (refused characters, the editing permission) and
// hands the grid's keys back to the grid; writing its text into the field is the grid's work.
// User-interface thread only.
#pragma once

#include <QLineEdit>

class TDBGrid;

class GridEditor : public QLineEdit {
  Q_OBJECT
 public:
  explicit GridEditor(TDBGrid* grid);
  // A key the grid received while the editor was closed, typed into the editor as if pressed
  // there (the editor has just opened).
  void typeKey(QKeyEvent* e) { keyPressEvent(e); }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;

 private:
  // Keys that belong to the grid even while the editor is open.
  static bool isGridKey(const QKeyEvent* e);
  // Keys that change the text without typing a character: Backspace, Delete, paste, cut.
  static bool changesText(const QKeyEvent* e);

  TDBGrid* grid_;
};
