// TMemo: line lists of the query box and edits kept out of its undo history.
// User-interface thread only.
#include "forms/TMemo.h"

#include <QTextBlock>
#include <QTextCursor>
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
