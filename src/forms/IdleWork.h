// The data layer's idle-time work on Qt: each request's step runs from a zero-interval timer,
// which fires only once the window system's pending events are handled, so typing and moving
// stay ahead of it. One step per timeout, the requests taking turns. A step's failure reaches
// the error box through the application object. User-interface thread only.
#pragma once

#include <QTimer>
#include <functional>
#include <utility>
#include <vector>

#include "data/Prompts.h"

class IdleWork : public TIdleWork {
 public:
  IdleWork();
  void request(const void* owner, std::function<bool()> step) override;
  void cancel(const void* owner) override;
  bool pending() const { return !steps_.empty(); }

 private:
  void runOne();

  QTimer timer_;
  std::vector<std::pair<const void*, std::function<bool()>>> steps_;
};
