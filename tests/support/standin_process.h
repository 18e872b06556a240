// Runs the Elasticsearch stand-in (es-standin) as a child process for a test,
// and talks to it over HTTP. The child listens on 127.0.0.1 on a port of its
// own choosing and is stopped when the StandinProcess goes away.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.h"
#include "tests/support/free_port.h"

namespace suggest {

// Every member has a default initializer, so that designated initializers
// may name any subset ({.auth = "user:pass"}).
struct StandinOptions {
  std::string publishAddress{};  // what GET /_nodes/http reports; empty: its own address
  std::string auth{};            // "user:pass" to require Basic credentials; empty: none
  std::vector<std::pair<std::string, std::string>> peers{};  // further nodes: id, publish address
  std::string nodeId{};          // empty: a random one
  std::string clusterName{};     // empty: the stand-in's default
  std::string dialect{};         // "es8", "opensearch2", ...; empty: es6
  std::vector<std::string> extraArgs{};  // further options, e.g. {"--counting"}
};

struct HttpReply {
  long status = 0;
  std::string headers;  // the raw header block of the final reply
  std::string body;
};

// One HTTP exchange through libcurl, with no proxy and no "Expect" header.
// `headers` are whole header lines ("Content-Type: application/json").
Result<HttpReply> httpRequest(std::string_view method, const std::string& url, std::string_view body = {},
                              const std::vector<std::string>& headers = {});

class StandinProcess {
 public:
  // Starts the stand-in with --port 0 and waits for its ready line. The child
  // gets SIGTERM when the thread that started it ends, so that a crashed test
  // leaves no server behind: start it from the thread that runs the test.
  static Result<std::unique_ptr<StandinProcess>> start(const StandinOptions& options = {});

  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;
  ~StandinProcess();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string url() const;  // "http://127.0.0.1:PORT"
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // A request to a control endpoint ("/_standin/..."); the body of a 2xx
  // reply, else an error holding the status and body.
  Result<std::string> control(std::string_view method, std::string_view path);
  Result<std::string> dump() { return control("GET", "/_standin/dump"); }

  // Stops listening (SIGUSR1) or listens again (SIGUSR2); each returns once
  // connections are refused, or accepted again.
  Status down();
  Status up();

  // SIGTERM, then waits for the process (SIGKILL after 5 s). Idempotent.
  void stop();

 private:
  StandinProcess(pid_t pid, int port, int outputFd) : pid_(pid), port_(port), outputFd_(outputFd) {}

  pid_t pid_;
  int port_;
  int outputFd_;  // the child's standard output, kept open so that it never writes into a closed pipe
};

}  // namespace suggest
