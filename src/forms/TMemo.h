// TMemo: the multi-line query box: sunken, word wrap at its width, no scroll bars, Enter makes
// a new line, Tab moves the focus on. Offers its text as shown lines and as typed lines.
// User-interface thread only.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>

class TMemo : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TMemo(QWidget* parent = nullptr);

  // The lines as the box shows them: each wrapped piece counts as a line, and the empty line
  // after a final line break is left out.
  QStringList lines() const;
  // The lines as typed: the text split at line breaks only; no empty line after a final break.
  QStringList hardLines() const;

  // Empties the text. Does not enter the undo history (and forgets it).
  void clearLines();
  // Appends one line and a line break where the next line begins. Not in the undo history.
  void appendLine(const QString& line);
  // Selects the text from (line, column) to (endLine, endColumn), counted from 0 in typed
  // lines (hardLines) and characters (a character outside the Basic Multilingual Plane counts
  // once); the caret goes to the end. Places past the text are held at its end. Changes no
  // text and leaves the focus where it is.
  void selectPlace(int line, int column, int endLine, int endColumn);

 private:
  template <class Edit>
  void editOutsideHistory(Edit edit);
};
