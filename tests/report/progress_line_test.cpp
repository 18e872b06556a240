#include "report/progress_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/no_thread_room.h"

namespace suggest {
namespace {

TEST(ProgressText, ChunksRateDeliveredAndTimeLeft) {
  struct Case {
    ProgressSample sample;
    double elapsed;
    const char* expected;
  } cases[] = {
      // No chunk done yet: nothing to estimate from.
      {{0, 151, 0, 0}, 0, "chunks 0/151, 0 rows/s, 0 documents delivered, ? left"},
      {{10, 151, 100000, 2000}, 5, "chunks 10/151, 20000 rows/s, 2000 documents delivered, 1:11 left"},
      {{1, 2001, 10000, 0}, 4, "chunks 1/2001, 2500 rows/s, 0 documents delivered, 2:13:20 left"},
      {{151, 151, 1000010, 20000}, 9.5, "chunks 151/151, 105264 rows/s, 20000 documents delivered, 0:00 left"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatProgress(c.sample, c.elapsed), c.expected);
}

// On a terminal the line needs a thread of its own; without one it says so
// rather than crash, and leaves nothing running.
TEST(ProgressLineTest, AThreadThatCannotStartIsAnError) {
#if defined(SUGGEST_NO_ADDRESS_SPACE_CAP)
  GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a child of its own, with no other thread
  EXPECT_EXIT(
      {
        // Standard error becomes a terminal, so that the line draws.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::_Exit(3);
        const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
        const int saved = dup(STDERR_FILENO);
        if (terminal < 0 || saved < 0 || dup2(terminal, STDERR_FILENO) < 0) std::_Exit(3);
        testing::leaveNoRoomForAThreadStack();
        std::string outcome;
        {
          ProgressLine line([] { return ProgressSample{1, 2, 3, 4}; });
          outcome = line.started().ok() ? "started" : line.started().error().text();
        }
        dup2(saved, STDERR_FILENO);
        std::fprintf(stderr, "outcome: %s\n", outcome.c_str());
        std::_Exit(outcome == "started" ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "outcome: starting the progress line: ");
}

}  // namespace
}  // namespace suggest
