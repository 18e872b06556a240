#include "report/progress_line.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace suggest
