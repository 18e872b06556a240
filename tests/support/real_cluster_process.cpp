#include "tests/support/real_cluster_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

#if !defined(SUGGEST_REAL_CLUSTER_JAR) || !defined(SUGGEST_REAL_CLUSTER_JAVA) || !defined(SUGGEST_REAL_CLUSTER_SKIP)
#error "SUGGEST_REAL_CLUSTER_JAR, SUGGEST_REAL_CLUSTER_JAVA and SUGGEST_REAL_CLUSTER_SKIP must be defined"
#endif

namespace suggest::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A node's start-up takes seconds on a busy machine of two cores; this is
// only the point past which something is wrong.
constexpr auto kStartLimit = std::chrono::seconds(180);
constexpr auto kStopLimit = std::chrono::seconds(60);

}  // namespace

std::string RealClusterProcess::unavailable() {
  const std::string skip = SUGGEST_REAL_CLUSTER_SKIP;
  if (!skip.empty()) return skip;
  if (access(SUGGEST_REAL_CLUSTER_JAR, R_OK) != 0) return std::string(SUGGEST_REAL_CLUSTER_JAR) + " was not built";
  return "";
}

Result<std::unique_ptr<RealClusterProcess>> RealClusterProcess::start(const std::string& logPath,
                                                                      const std::string& tempDir) {
  if (std::string why = unavailable(); !why.empty()) return Error("no real OpenSearch node: " + why);
  // A fixed heap, so that the node's memory does not depend on the machine's;
  // no hsperfdata file, so that nothing is left in /tmp.
  std::vector<std::string> args = {SUGGEST_REAL_CLUSTER_JAVA, "-Xms1g", "-Xmx1g", "-XX:-UsePerfData",
                                   "-Djava.io.tmpdir=" + tempDir, "-jar", SUGGEST_REAL_CLUSTER_JAR};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log < 0) return Error("cannot open " + logPath + ": " + std::strerror(errno));
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(log);
    return Error(std::string("pipe: ") + std::strerror(errno));
  }
  const auto started = Clock::now();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(log);
    close(out[0]);
    close(out[1]);
    return Error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    // The node must not outlive a test process that crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(log);

  auto fail = [&](const std::string& why) -> Error {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    return Error(why + " (its log: " + logPath + ")");
  };
  std::string text;
  const auto deadline = started + kStartLimit;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail("the real OpenSearch node did not print its port within 180 s");
    pollfd fd{out[0], POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    char buffer[256];
    const ssize_t n = ready > 0 ? read(out[0], buffer, sizeof buffer) : 0;
    if (ready > 0 && n <= 0) return fail("the real OpenSearch node ended before it printed its port");
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  const std::string line = text.substr(0, text.find('\n'));
  const int port = line.rfind("PORT ", 0) == 0 ? std::atoi(line.c_str() + 5) : 0;
  if (port <= 0) return fail("the real OpenSearch node printed an unexpected line: " + line);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return std::unique_ptr<RealClusterProcess>(new RealClusterProcess(pid, port, out[0], seconds));
}

RealClusterProcess::~RealClusterProcess() { (void)stop(); }

Status RealClusterProcess::stop() {
  Status stopped = Status::Ok();
  if (pid_ > 0) {
    if (!endChild(pid_, kStopLimit)) stopped = Error("the real OpenSearch node did not stop within 60 s of SIGTERM");
    pid_ = -1;
  }
  if (outputFd_ >= 0) {
    close(outputFd_);
    outputFd_ = -1;
  }
  return stopped;
}

}  // namespace suggest::testing
