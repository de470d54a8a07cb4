// Idle-time steps of the data layer (see IdleWork.h).
#include "forms/IdleWork.h"

#include <algorithm>

#include "forms/TApplication.h"

IdleWork::IdleWork() {
  timer_.setInterval(0);
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, [this] { runOne(); });
}

void IdleWork::request(const void* owner, std::function<bool()> step) {
  cancel(owner);
  steps_.emplace_back(owner, std::move(step));
  timer_.start();
}

void IdleWork::cancel(const void* owner) {
  steps_.erase(std::remove_if(steps_.begin(), steps_.end(),
                              [owner](const auto& s) { return s.first == owner; }),
               steps_.end());
  if (steps_.empty()) timer_.stop();
}

void IdleWork::runOne() {
  if (steps_.empty()) return;
  // Taken out while it runs: a step that fails, or that cancels or renews its own request,
  // leaves the list as it should be.
  auto [owner, step] = std::move(steps_.front());
  steps_.erase(steps_.begin());
  bool more = false;
  auto run = [&] { more = step(); };
  if (Application) {
    Application->guard(run);
  } else {
    run();
  }
  const bool renewed = std::any_of(steps_.begin(), steps_.end(),
                                   [o = owner](const auto& s) { return s.first == o; });
  if (more && !renewed) steps_.emplace_back(owner, std::move(step));
  if (!steps_.empty()) timer_.start();
}
