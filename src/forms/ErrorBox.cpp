// Error box and last-resort box: text rules and the modal message boxes.
// User-interface thread only.
#include "forms/ErrorBox.h"

#include <QMessageBox>

namespace forms {

QString errorBoxText(const QString& message) {
  // Codes at or below '.' include '!', ')' and a space, so "Disk full" becomes "Disk full." while
  // "Failed!" is kept as it is.
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
  return message;
}

QString lastResortText(const QString& className, const QString& module, std::uintptr_t address,
                       const QString& message) {
  // Only the low 32 bits are shown, padded to eight digits: an offset of 0x1a2b becomes 00001A2B.
  const QString code =
      QStringLiteral("%1").arg(quint32(address & 0xFFFFFFFFu), 8, 16, QChar(u'0')).toUpper();
  const QString stop = (!message.isEmpty() && !message.endsWith(u'.')) ? QStringLiteral(".") : "";
  return QStringLiteral("Exception %1 in module %2 at %3.\r\n%4%5\r\n")
      .arg(className, module, code, message, stop);
}

namespace {

void showModal(const QString& caption, const QString& text) {
  QString shown = text;
  // CRLF is replaced before any lone CR; the other order would turn each "\r\n" into two line
  // breaks.
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
  QMessageBox box(QMessageBox::Critical, caption, shown, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);  // a message is text, never markup
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace

void showErrorBox(const QString& caption, const QString& text) {
  showModal(caption, text);
}

void showLastResortBox(const QString& text) {
  showModal(QStringLiteral("Application Error"), text);
}

}  // namespace forms
