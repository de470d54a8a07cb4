// Wait cursors through the application's override cursor. User-interface thread only.
#include "forms/WaitCursor.h"

#include <QApplication>
#include <QCursor>

namespace {
constexpr int kQuietMs = 50;  // no engine call for this long: the default cursor comes back
}

SqlWaitCursor::SqlWaitCursor() {
  timer_.setInterval(kQuietMs);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (sinceLastCall_.elapsed() > kQuietMs) sqlCallsStopped();
  });
}

Qt::CursorShape SqlWaitCursor::shown() const {
  const QCursor* c = QApplication::overrideCursor();
  return overriding_ && c ? c->shape() : Qt::ArrowCursor;
}

void SqlWaitCursor::show(Qt::CursorShape shape) {
  if (overriding_) {
    QApplication::changeOverrideCursor(QCursor(shape));
  } else {
    QApplication::setOverrideCursor(QCursor(shape));
    overriding_ = true;
  }
}

void SqlWaitCursor::restore() {
  if (!overriding_) return;
  QApplication::restoreOverrideCursor();
  overriding_ = false;
}

void SqlWaitCursor::startBegins() {
  // Only over the default cursor: a cursor someone else set stays.
  startShown_ = QApplication::overrideCursor() == nullptr;
  if (startShown_) show(Qt::WaitCursor);
}

void SqlWaitCursor::startEnds() {
  if (startShown_ && shown() == Qt::WaitCursor) restore();
  startShown_ = false;
}

void SqlWaitCursor::sqlCallStarted() {
  show(Qt::BusyCursor);  // the arrow with the hourglass: the engine is working on a statement
  sinceLastCall_.start();
  timer_.start();
}

void SqlWaitCursor::sqlCallsStopped() {
  timer_.stop();
  if (shown() == Qt::BusyCursor) restore();
}
