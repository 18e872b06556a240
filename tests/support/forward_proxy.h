// A small forward HTTP proxy on 127.0.0.1 for the tests that check that the
// program goes through the proxy its environment names: CONNECT tunnels for
// https, and plain requests in absolute form ("GET http://host:port/path"),
// each forwarded on a connection of its own. It forwards to 127.0.0.1 and
// localhost only, refuses every other target with 403, and counts what it
// forwarded. Serves from threads of its own until destroyed.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/error.h"

namespace suggest::testing {

class ForwardProxy {
 public:
  static Result<std::unique_ptr<ForwardProxy>> start();
  ~ForwardProxy();
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // What went through it so far, by target "host:port": CONNECT tunnels,
  // and plain requests as "METHOD host:port/path" lines.
  struct Traffic {
    std::map<std::string, int> tunnels;
    std::map<std::string, int> requests;  // by target host:port
    std::vector<std::string> refused;     // targets it would not forward to
  };
  Traffic traffic() const;

 private:
  explicit ForwardProxy(int fd, int port) : listenFd_(fd), port_(port) {}
  void acceptLoop();
  void serve(int client);

  const int listenFd_;
  const int port_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mu_;  // guards the fields below
  Traffic traffic_;
  std::vector<std::thread> connections_;
  std::vector<int> openFds_;  // shut down at destruction, so that every thread ends
};

}  // namespace suggest::testing
