#include "support/console.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

namespace suggest {
namespace {

void writeAll(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failed console write
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The status line. statusShown is read without the lock on every write, so
// that a run without a status line pays nothing for it.
constexpr std::string_view kEraseLine = "\r\x1b[K";
std::atomic<bool> statusShown{false};
std::mutex statusMu;
std::string statusText;    // guarded by statusMu
bool stdoutShares = false;  // standard output is a terminal too; guarded by statusMu

// Writes a line to fd above the status line, if one is shown.
void writeLine(int fd, std::string_view text) {
  if (!statusShown.load(std::memory_order_acquire)) {
    writeAll(fd, text);
    return;
  }
  std::lock_guard<std::mutex> lock(statusMu);
  if (!statusShown.load(std::memory_order_relaxed) || (fd == STDOUT_FILENO && !stdoutShares)) {
    writeAll(fd, text);
    return;
  }
  writeAll(STDERR_FILENO, kEraseLine);
  writeAll(fd, text);
  writeAll(STDERR_FILENO, statusText);
}

}  // namespace

void writeStdout(std::string_view text) { writeLine(STDOUT_FILENO, text); }

void writeStderrLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  writeLine(STDERR_FILENO, line);
}

void showStatusLine(std::string_view text) {
  std::lock_guard<std::mutex> lock(statusMu);
  if (!statusShown.load(std::memory_order_relaxed)) stdoutShares = ::isatty(STDOUT_FILENO) == 1;
  statusText.assign(text);
  std::string draw(kEraseLine);
  draw += text;
  writeAll(STDERR_FILENO, draw);
  statusShown.store(true, std::memory_order_release);
}

void endStatusLine() {
  std::lock_guard<std::mutex> lock(statusMu);
  if (!statusShown.load(std::memory_order_relaxed)) return;
  writeAll(STDERR_FILENO, "\n");
  statusShown.store(false, std::memory_order_release);
}

std::string_view formatLogHead(long long unixSeconds, char (&buffer)[32]) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm local;
  localtime_r(&t, &local);
  size_t n = strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string_view(buffer, n);
}

void logLine(std::string_view text) {
  char head[32];
  std::string line(formatLogHead(static_cast<long long>(time(nullptr)), head));
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  writeLine(STDERR_FILENO, line);
}

}  // namespace suggest
