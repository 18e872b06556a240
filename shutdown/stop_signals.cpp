/*
 * Takes SIGTERM and SIGINT on one detached thread that waits for them, so no signal handler runs
 * and the thread may log and allocate freely. It waits without limit for the first signal,
 * requests the stop, then waits for a second until the deadline. Unless the process ends by itself
 * meanwhile, the thread ends it.
 */
#include "shutdown/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "support/console.h"

namespace suggest {
namespace {

// Used for both the mask and the wait, which must agree: a signal that is not blocked could take
// its default action and end the process.
sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// The next stop signal, or 0 once the deadline has passed.
int nextSignal(const sigset_t& set, const std::chrono::steady_clock::time_point* deadline) {
  for (;;) {
    if (deadline == nullptr) {
      int signal = 0;
      if (sigwait(&set, &signal) == 0) return signal;
      continue;
    }
    // The time left is worked out anew each round, so an interrupted wait does not move the
    // deadline.
    const auto left = *deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    // With 26.5 s left, ns is 26,500,000,000 and the wait is 26 s and 500,000,000 ns.
    const timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    const int signal = sigtimedwait(&set, nullptr, &wait);
    if (signal > 0) return signal;
    if (errno == EAGAIN) return 0;  // EINTR: wait out the rest
  }
}

void watch(RunStop& stop, const StopSignalOptions& options) {
  const sigset_t set = stopSignalSet();
  const int first = nextSignal(set, nullptr);
  // Taken before the logging and the request, so their time counts against the limit.
  const auto overdueAt = std::chrono::steady_clock::now() + options.overdueAfter;
  logLine(fmt::format("received {}: stopping the run; no new chunk starts, what was read is flushed "
                      "(a second signal ends the process at once)",
                      signalName(first)));
  stop.request(signalName(first));
  const int second = nextSignal(set, &overdueAt);
  if (second != 0) {
    logLine(fmt::format("received {} again: ending at once", signalName(second)));
    // _exit() runs no destructors or exit handlers, which could wait on threads still at work.
    // SIGTERM is 15, so the status is 143; SIGINT gives 130.
    _exit(128 + second);
  }
  logLine(fmt::format("the run did not end within {} s of {}: ending it now",
                      std::chrono::duration_cast<std::chrono::seconds>(options.overdueAfter).count(),
                      signalName(first)));
  if (options.overdue) options.overdue(first);
  // Reached when no overdue action is set or when it returns, so the process ends in either case.
  _exit(128 + first);
}

}  // namespace

const char* signalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "a stop signal";
  }
}

Status watchStopSignals(RunStop& stop, StopSignalOptions options) {
  const sigset_t set = stopSignalSet();
  // The mask is set before the watcher starts, because a new thread inherits it. The call returns
  // its error number and does not set errno.
  if (int failed = pthread_sigmask(SIG_BLOCK, &set, nullptr); failed != 0) {
    return Error(fmt::format("blocking the stop signals: {}", std::strerror(failed)));
  }
  try {
    // The thread is detached and holds stop by reference, so stop must live as long as the process
    // may still receive a signal.
    std::thread([&stop, options = std::move(options)] { watch(stop, options); }).detach();
  } catch (const std::system_error& e) {
    return Error(fmt::format("starting the signal watcher: {}", e.what()));
  }
  return Status::Ok();
}

}  // namespace suggest
