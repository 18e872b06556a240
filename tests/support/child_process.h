// Ending a server a test started as a child process.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace suggest {

// Sends SIGTERM and waits for the child; one still there after `limit` gets
// SIGKILL and is waited for. True when it ended within the limit.
inline bool endChild(pid_t pid, std::chrono::milliseconds limit) {
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace suggest
