// The main of a test binary that runs as one CTest test: gtest's own main,
// except that it exits with 77 when cases were skipped and none failed, so
// that CTest reports the test as skipped (SKIP_RETURN_CODE 77), never as
// passed; a failed case still fails it.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  if (failed != 0) return failed;
  return ::testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? 77 : 0;
}
