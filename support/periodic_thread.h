// A thread of its own that runs a task at a steady pace until it is
// stopped, for the readings a run takes beside its work.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

#include "support/error.h"
#include "support/mutex.h"

namespace suggest {

// Start and stop from one thread; the task runs on the periodic thread.
class PeriodicThread {
 public:
  PeriodicThread() = default;
  ~PeriodicThread() { stop(); }
  PeriodicThread(const PeriodicThread&) = delete;
  PeriodicThread& operator=(const PeriodicThread&) = delete;

  // Runs task one interval after the start, then one interval after each
  // run ends. Nothing, or why the thread could not be started ("starting
  // <what>: ..."). At most once.
  Status start(std::string_view what, std::chrono::milliseconds interval, std::function<void()> task);

  // Ends the wait under way at once and joins the thread: a run under way
  // is finished, and none begins after this returns. Idempotent.
  void stop();

 private:
  void loop(std::chrono::milliseconds interval);

  std::function<void()> task_;
  Mutex mu_;
  CondVar wake_;  // with mu_: stop() was called
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace suggest
