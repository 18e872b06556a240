// A request that the run end early — a stop signal, say — and what to do at
// once when it comes. Set once, never cleared; long work (the chunk tasks'
// row loops, their retry pauses) tests it between steps.
//
// requested() may be called from any thread at any time; request() and
// whenRequested() from any thread too.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "support/mutex.h"

namespace suggest {

class RunStop {
 public:
  RunStop() = default;
  RunStop(const RunStop&) = delete;
  RunStop& operator=(const RunStop&) = delete;

  // Records the request and why ("SIGTERM"), then runs every action given to
  // whenRequested, on the calling thread. Only the first request counts.
  void request(std::string why) EXCLUDES(mu_);

  bool requested() const { return requested_.load(std::memory_order_relaxed); }

  // Why the stop was asked for; empty until it was.
  std::string reason() const EXCLUDES(mu_);

  // Runs action when the stop is requested, or at once when it already was.
  // The action must stay valid for the rest of the process: a stop may come
  // at any time.
  void whenRequested(std::function<void()> action) EXCLUDES(mu_);

 private:
  std::atomic<bool> requested_{false};
  mutable Mutex mu_;
  std::string reason_ GUARDED_BY(mu_);
  std::vector<std::function<void()>> actions_ GUARDED_BY(mu_);
};

}  // namespace suggest
