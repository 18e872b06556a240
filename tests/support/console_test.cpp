#include "support/console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "support/error.h"

namespace suggest {
namespace {

TEST(Console, LogHeadIsLocalDateAndTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  char buffer[32];
  EXPECT_EQ(formatLogHead(0, buffer), "1970/01/01 00:00:00 ");
  EXPECT_EQ(formatLogHead(1766262305, buffer), "2025/12/20 20:25:05 ");
}

TEST(Error, WrappedErrorReadsPhraseColonInner) {
  Error inner("connection refused", ErrorKind::kTransport);
  Error outer = inner.wrap("health check timeout");
  EXPECT_EQ(outer.text(), "health check timeout: connection refused");
  EXPECT_EQ(outer.kind(), ErrorKind::kTransport);
  Result<int> r = outer;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), outer.text());
}

}  // namespace
}  // namespace suggest
