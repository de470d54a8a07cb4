// The delete confirmation box. A parentless box, centred on the screen rather than over a
// window (by its frame, once it has its final size), and its fixed buttons carry exactly "OK"
// and "Cancel" whatever the platform theme's standard texts are.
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

QMargins frameMargins(const QWidget& w) {
  const QRect inner = w.geometry(), outer = w.frameGeometry();
  return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
          outer.bottom() - inner.bottom()};
}

// Qt places a message box before the box has sized itself to its text (it does so when shown)
// and without its frame, which leaves it too high. Centres the frame of the shown box; a frame
// the window manager has not reported yet is taken to be like the active window's.
void centreFrame(QWidget& box, QScreen* screen, const QWidget* active) {
  QMargins frame = frameMargins(box);
  if (frame.isNull() && active) frame = frameMargins(*active);
  QRect outer(QPoint(0, 0), box.size().grownBy(frame));
  outer.moveCenter(screen->availableGeometry().center());
  box.move(outer.topLeft());  // a window's position is its frame's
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
  QScreen* screen = screenForBox();
  if (screen) box.setScreen(screen);
  box.show();
  if (screen) centreFrame(box, screen, active);
  box.exec();
  const bool yes = box.clickedButton() == ok;
  if (active) active->activateWindow();
  if (focus) focus->setFocus(Qt::OtherFocusReason);
  return yes;
}

}  // namespace DeleteConfirmation
