// The stop signals in a process of their own each (death tests): the first
// requests the stop and runs its actions, a second one ends the process with
// 128 + its number, and a run that ignores the first is ended when overdue.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shutdown/stop_signals.h"

namespace suggest {
namespace {

using std::chrono::milliseconds;

// Waits (at most 5 s) until the stop was requested.
void waitForStop(const RunStop& stop) {
  for (int i = 0; i < 500 && !stop.requested(); ++i) std::this_thread::sleep_for(milliseconds(10));
}

class StopSignalsDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StopSignalsDeathTest, TheFirstSignalRequestsTheStopAndRunsItsActions) {
  EXPECT_EXIT(
      {
        static RunStop stop;
        static std::atomic<bool> acted{false};
        stop.whenRequested([] { acted = true; });
        StopSignalOptions options;
        options.overdueAfter = milliseconds(60000);
        if (!watchStopSignals(stop, options).ok()) _exit(3);
        kill(getpid(), SIGTERM);
        waitForStop(stop);
        _exit(stop.requested() && acted && stop.reason() == "SIGTERM" ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "received SIGTERM: stopping the run");
}

TEST_F(StopSignalsDeathTest, ASecondSignalEndsTheProcessAtOnce) {
  EXPECT_EXIT(
      {
        static RunStop stop;
        StopSignalOptions options;
        options.overdueAfter = milliseconds(60000);
        if (!watchStopSignals(stop, options).ok()) _exit(3);
        kill(getpid(), SIGINT);
        waitForStop(stop);
        kill(getpid(), SIGINT);
        std::this_thread::sleep_for(milliseconds(5000));
        _exit(5);
      },
      ::testing::ExitedWithCode(128 + SIGINT), "received SIGINT again: ending at once");
}

TEST_F(StopSignalsDeathTest, ARunThatDoesNotEndInTimeIsEndedByTheOverdueAction) {
  EXPECT_EXIT(
      {
        static RunStop stop;
        StopSignalOptions options;
        options.overdueAfter = milliseconds(200);
        options.overdue = [](int signal) { _exit(signal == SIGTERM ? 77 : 6); };
        if (!watchStopSignals(stop, options).ok()) _exit(3);
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(milliseconds(5000));  // a run that does not end
        _exit(5);
      },
      ::testing::ExitedWithCode(77), "did not end within 0 s of SIGTERM");
}

}  // namespace
}  // namespace suggest
