#include "support/periodic_thread.h"

#include <utility>

#include "support/thread_start.h"

namespace suggest {

Status PeriodicThread::start(std::string_view what, std::chrono::milliseconds interval, std::function<void()> task) {
  task_ = std::move(task);
  return startThread(what, thread_, [this, interval] { loop(interval); });
}

void PeriodicThread::stop() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  wake_.signalAll();
  if (thread_.joinable()) thread_.join();
}

void PeriodicThread::loop(std::chrono::milliseconds interval) {
  for (;;) {
    {
      MutexLock lock(mu_);
      const auto next = std::chrono::steady_clock::now() + interval;
      while (!stopping_ && std::chrono::steady_clock::now() < next) wake_.waitUntil(mu_, next);
      if (stopping_) return;
    }
    task_();
  }
}

}  // namespace suggest
