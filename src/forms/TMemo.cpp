// TMemo: line lists of the query box and edits kept out of its undo history.
// User-interface thread only.
#include "forms/TMemo.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(2);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setTabChangesFocus(true);
  document()->setDocumentMargin(1);
}

QStringList TMemo::lines() const {
  QStringList result;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    const QString text = block.text();
    const QTextLayout* layout = block.layout();
    const int count = layout ? layout->lineCount() : 0;
    if (count <= 1) {
      result << text;
      continue;
    }
    for (int i = 0; i < count; ++i) {
      const QTextLine line = layout->lineAt(i);
      result << text.mid(line.textStart(), line.textLength());
    }
  }
  // The last block is the (empty) line after a final line break, or the empty text.
  if (!result.isEmpty() && result.back().isEmpty()) result.removeLast();
  return result;
}

QStringList TMemo::hardLines() const {
  QStringList result = toPlainText().split(u'\n');
  if (!result.isEmpty() && result.back().isEmpty()) result.removeLast();
  return result;
}

namespace {
// The position in the document of a line and a column of characters in it.
int positionOf(const QTextDocument& document, int line, int column) {
  const QTextBlock block = document.findBlockByNumber(line);
  if (!block.isValid()) return document.characterCount() - 1;
  const QString text = block.text();
  int i = 0;
  for (int n = 0; n < column && i < text.size(); ++n)
    i += text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
  return block.position() + i;
}
}  // namespace

void TMemo::selectPlace(int line, int column, int endLine, int endColumn) {
  QTextCursor cursor(document());
  cursor.setPosition(positionOf(*document(), line, column));
  cursor.setPosition(positionOf(*document(), endLine, endColumn), QTextCursor::KeepAnchor);
  setTextCursor(cursor);
  ensureCursorVisible();
}

template <class Edit>
void TMemo::editOutsideHistory(Edit edit) {
  // Turning the history off forgets it, as an edit control does when its text is set.
  document()->setUndoRedoEnabled(false);
  edit();
  document()->setUndoRedoEnabled(true);
}

void TMemo::clearLines() {
  editOutsideHistory([this] { document()->setPlainText(QString()); });
}

void TMemo::appendLine(const QString& line) {
  editOutsideHistory([this, &line] {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const QString text = toPlainText();
    const bool lineStart = text.isEmpty() || text.endsWith(u'\n');
    cursor.insertText((lineStart ? QString() : QStringLiteral("\n")) + line + u'\n');
    setTextCursor(cursor);
  });
}
