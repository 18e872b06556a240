#include "support/run_stop.h"

#include <utility>

namespace suggest {

void RunStop::request(std::string why) {
  std::vector<std::function<void()>> actions;
  {
    MutexLock lock(mu_);
    if (requested_.load(std::memory_order_relaxed)) return;
    reason_ = std::move(why);
    requested_.store(true, std::memory_order_relaxed);
    actions.swap(actions_);
  }
  // Outside the lock: an action may ask for the reason.
  for (const auto& action : actions) action();
}

std::string RunStop::reason() const {
  MutexLock lock(mu_);
  return reason_;
}

void RunStop::whenRequested(std::function<void()> action) {
  {
    MutexLock lock(mu_);
    if (!requested_.load(std::memory_order_relaxed)) {
      actions_.push_back(std::move(action));
      return;
    }
  }
  action();
}

}  // namespace suggest
