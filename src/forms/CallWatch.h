// The user's way out of a long engine call: while a call runs, the session asks this watch every
// few tens of milliseconds; it lets the window system's events in and acts on two of them only,
// Escape and closing a window, which cancel the call. No other input reaches any control, and
// no timer runs, so nothing can call the engine again or start another action meanwhile.
// User-interface thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <utility>
#include <vector>

#include "data/Prompts.h"

class CallWatch : public QObject, public TCallWatch {
 public:
  bool cancelRequested() override;

  // A window was closed during a call: the close waits until the call has ended, and the
  // cancel it caused is then no failure to show.
  bool closePending() const { return !closing_.empty(); }

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override;

 private:
  void closeLater(QObject* window);

  bool watching_ = false;
  bool cancel_ = false;
  // Timers that fell due during the call, given their event again afterwards.
  std::vector<std::pair<QPointer<QObject>, int>> timers_;
  std::vector<QPointer<QObject>> closing_;
};
