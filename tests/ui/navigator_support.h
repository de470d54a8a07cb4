// Helpers of the navigator's widget tests: real mouse input through the window system, and an
// answer to the delete confirmation box once it is up. Test code only.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "browse/DeleteConfirmation.h"

namespace navtest {

// Mouse input delivered as the window system delivers it, so that Qt's own rules for focus,
// disabled widgets and tooltips apply.
inline QPoint inWindow(QWidget* w, QPoint pos) {
  return w->mapTo(w->window(), pos);
}
inline void moveTo(QWidget* w, QPoint pos) {
  QTest::mouseMove(w->window()->windowHandle(), inWindow(w, pos));
}
inline void press(QWidget* w, QPoint pos) {
  QTest::mousePress(w->window()->windowHandle(), Qt::LeftButton, {}, inWindow(w, pos));
}
inline void release(QWidget* w, QPoint pos) {
  QTest::mouseRelease(w->window()->windowHandle(), Qt::LeftButton, {}, inWindow(w, pos));
}
inline void clickOn(QWidget* w) {
  press(w, w->rect().center());
  release(w, w->rect().center());
}

// The delete confirmation box while it is up, or null.
inline QMessageBox* confirmationBox() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  return box && box->objectName() == DeleteConfirmation::kObjectName ? box : nullptr;
}

// Calls `answer` with the box as soon as it is up (polled from the box's own event loop).
// `seen` is set when it was; a test that expects no box checks it stays false.
inline void answerBox(std::function<void(QMessageBox*)> answer, bool* seen) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, answer, seen] {
    if (QMessageBox* box = confirmationBox()) {
      timer->stop();
      timer->deleteLater();
      if (seen) *seen = true;
      answer(box);
    }
  });
  timer->start();
  // Without a box the timer would outlive the test: stop it after a generous while.
  QTimer::singleShot(5000, timer, [timer] { timer->deleteLater(); });
}

// Answers by the keyboard (Enter, Escape) through the box's focused button.
inline void keyOnBox(QMessageBox* box, Qt::Key key) {
  QWidget* target = box->focusWidget() ? box->focusWidget() : box;
  QTest::keyClick(target, key);
}

inline QAbstractButton* boxButton(QMessageBox* box, const QString& text) {
  for (QAbstractButton* button : box->buttons())
    if (button->text() == text) return button;
  return nullptr;
}

}  // namespace navtest
