// The watch over long engine calls: one pass of the event loop under an application-wide
// filter that drops input, keeps timers for later and turns Escape or a close into a cancel.
#include "forms/CallWatch.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QTimerEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace {

bool isInput(QEvent::Type type) {
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
    case QEvent::InputMethod:
    case QEvent::ToolTip:
    case QEvent::WhatsThis:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove:
      return true;
    default:
      return false;
  }
}

// The widget a top-level platform window shows, else the object itself.
QObject* windowObject(QObject* receiver) {
  if (auto* window = qobject_cast<QWindow*>(receiver)) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->windowHandle() == window) return w;
  }
  return receiver;
}

}  // namespace

bool CallWatch::cancelRequested() {
  if (watching_) return false;
  watching_ = true;
  cancel_ = false;
  qApp->installEventFilter(this);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  qApp->removeEventFilter(this);
  watching_ = false;
  for (const auto& [receiver, id] : timers_)
    if (receiver) QCoreApplication::postEvent(receiver, new QTimerEvent(id));
  timers_.clear();
  return cancel_;
}

void CallWatch::closeLater(QObject* window) {
  const QPointer<QObject> target(window);
  if (std::find(closing_.begin(), closing_.end(), target) != closing_.end()) return;
  closing_.push_back(target);
  // Queued: it runs once the event loop has the thread again, after the call has returned.
  QMetaObject::invokeMethod(
      window,
      [this, target] {
        closing_.erase(std::remove(closing_.begin(), closing_.end(), target), closing_.end());
        if (auto* w = qobject_cast<QWidget*>(target.data())) w->close();
        else if (auto* win = qobject_cast<QWindow*>(target.data())) win->close();
      },
      Qt::QueuedConnection);
}

bool CallWatch::eventFilter(QObject* receiver, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    cancel_ = true;
    return true;
  }
  if (type == QEvent::Close) {
    cancel_ = true;
    event->ignore();  // the window stays until the call has ended
    closeLater(windowObject(receiver));
    return true;
  }
  if (isInput(type)) return true;
  if (type == QEvent::Timer) {
    // A timer's handler may call the engine (the navigator's repeat, a refresh slice): it runs
    // after the call instead.
    const int id = static_cast<QTimerEvent*>(event)->timerId();
    const QPointer<QObject> target(receiver);
    if (std::find(timers_.begin(), timers_.end(), std::make_pair(target, id)) == timers_.end())
      timers_.emplace_back(target, id);
    return true;
  }
  return false;  // painting, layout, window-system notices
}
