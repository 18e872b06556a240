#include "support/console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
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

// Standard output and error go to files while it lives.
class CapturedOutput {
 public:
  CapturedOutput() {
    for (int fd : {1, 2}) {
      paths_[fd - 1] = "console-test-" + std::to_string(getpid()) + "-" + std::to_string(fd);
      saved_[fd - 1] = dup(fd);
      int file = open(paths_[fd - 1].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(file, fd);
      close(file);
    }
  }
  ~CapturedOutput() { restore(); }
  void restore() {
    for (int fd : {1, 2}) {
      if (saved_[fd - 1] < 0) continue;
      dup2(saved_[fd - 1], fd);
      close(saved_[fd - 1]);
      saved_[fd - 1] = -1;
    }
  }
  std::string text(int fd) const {
    std::ifstream in(paths_[fd - 1], std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::remove(paths_[fd - 1].c_str());
    return s.str();
  }

 private:
  std::string paths_[2];
  int saved_[2] = {-1, -1};
};

TEST(Console, StatusLineIsRedrawnBelowEveryLineAndLeftWhenEnded) {
  CapturedOutput captured;
  writeStderrLine("before");
  showStatusLine("chunks 1/3");
  writeStderrLine("a log line");
  writeStdout("1 done.\n");  // standard output is no terminal here: left alone
  showStatusLine("chunks 2/3");
  endStatusLine();
  writeStderrLine("after");
  captured.restore();
  EXPECT_EQ(captured.text(2),
            "before\n"
            "\r\x1b[Kchunks 1/3"
            "\r\x1b[Ka log line\nchunks 1/3"
            "\r\x1b[Kchunks 2/3\n"
            "after\n");
  EXPECT_EQ(captured.text(1), "1 done.\n");
}

}  // namespace
}  // namespace suggest
