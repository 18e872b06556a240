// One real OpenSearch node (tools/real-cluster) as a child process of a test
// binary: a JVM on a free port of 127.0.0.1, its data in a folder of its own
// that it deletes when it stops. Built only where the build found a JDK and
// Maven; elsewhere unavailable() says why, and the tests skip.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/error.h"

namespace suggest::testing {

class RealClusterProcess {
 public:
  // Empty when this build has the node; else why not ("no Maven (mvn) was
  // found when the build was configured").
  static std::string unavailable();

  // Starts the node and waits (up to 180 s) until it answers with a green
  // health, as its "PORT <n>" line says. Its log goes to logPath; its
  // temporary folder is made inside tempDir, which must exist. The child
  // gets SIGTERM when the thread that started it ends.
  static Result<std::unique_ptr<RealClusterProcess>> start(const std::string& logPath, const std::string& tempDir);

  RealClusterProcess(const RealClusterProcess&) = delete;
  RealClusterProcess& operator=(const RealClusterProcess&) = delete;
  ~RealClusterProcess();

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // From the start of the JVM to its PORT line.
  double startSeconds() const { return startSeconds_; }

  // SIGTERM, then waits for the node to close and delete its folder (SIGKILL
  // after 60 s, which is an error). Idempotent.
  Status stop();

 private:
  RealClusterProcess(pid_t pid, int port, int outputFd, double startSeconds)
      : pid_(pid), port_(port), outputFd_(outputFd), startSeconds_(startSeconds) {}

  pid_t pid_;
  int port_;
  int outputFd_;  // the child's standard output, kept open so that it never writes into a closed pipe
  double startSeconds_;
};

}  // namespace suggest::testing
