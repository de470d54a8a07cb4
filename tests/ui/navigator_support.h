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
#include <memory>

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

// The application's error box (stop icon) while it is up, or null.
inline QMessageBox* errorBox() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  return box && box->icon() == QMessageBox::Critical ? box : nullptr;
}

// Calls `answer` with the box that `find` finds as soon as it is up (polled from the box's own
// event loop); `seen` is set when it was. Answering stops when the returned object goes, so a
// box that never came cannot be answered by a later test.
using Answering = std::unique_ptr<QTimer>;
[[nodiscard]] inline Answering answerWhenUp(std::function<QMessageBox*()> find,
                                            std::function<void(QMessageBox*)> answer, bool* seen) {
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(5);
  QTimer* t = timer.get();
  QObject::connect(t, &QTimer::timeout, [t, find, answer, seen] {
    if (QMessageBox* box = find()) {
      t->stop();
      if (seen) *seen = true;
      answer(box);
    }
  });
  t->start();
  return timer;
}

[[nodiscard]] inline Answering answerBox(std::function<void(QMessageBox*)> answer, bool* seen) {
  return answerWhenUp(confirmationBox, std::move(answer), seen);
}

// Takes the error box's text into `text` and presses its OK.
[[nodiscard]] inline Answering answerErrorBox(QString* text, bool* seen) {
  return answerWhenUp(
      errorBox,
      [text](QMessageBox* box) {
        *text = box->text();
        box->accept();
      },
      seen);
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
