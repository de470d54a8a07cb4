// The delete confirmation box. A parentless box is centred by Qt on the screen rather than over
// a window, and its fixed buttons carry exactly "OK" and "Cancel" whatever the platform theme's
// standard texts are.
#include "browse/DeleteConfirmation.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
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
  // The box belongs to no window; when it goes, the window and the control that had the focus
  // (the grid, for its Ctrl+Delete) get it back.
  const QPointer<QWidget> active = QApplication::activeWindow();
  const QPointer<QWidget> focus = QApplication::focusWidget();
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
  const bool yes = box.clickedButton() == ok;
  if (active) active->activateWindow();
  if (focus) focus->setFocus(Qt::OtherFocusReason);
  return yes;
}

}  // namespace DeleteConfirmation
