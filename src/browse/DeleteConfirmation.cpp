// The delete confirmation box. A parentless box is centred by Qt on the screen rather than over
// a window, and its fixed buttons carry exactly "OK" and "Cancel" whatever the platform theme's
// standard texts are.
#include "browse/DeleteConfirmation.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace DeleteConfirmation {

namespace {

QScreen* screenForBox() {
  if (QWidget* active = QApplication::activeWindow()) return active->screen();
  return QGuiApplication::primaryScreen();
}

}  // namespace

bool ask() {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"),
                  QStringLiteral("Delete record?"));
  box.setObjectName(QString::fromLatin1(kObjectName));
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(cancel);
  box.setWindowModality(Qt::ApplicationModal);
  if (QScreen* screen = screenForBox()) box.setScreen(screen);
  box.exec();
  return box.clickedButton() == ok;
}

}  // namespace DeleteConfirmation
