// A relay on 127.0.0.1 between a client and one HTTP server, for tests of
// lost and late replies: requests go through as they are, and chosen ones
// have their reply dropped (the request reached the server, which acted on
// it; the client gets a closed connection), held until released, or
// refused with a status without reaching the server. Requests are matched
// by method and a path pattern whose * stands for any text within one path
// segment (the query is not matched).
//
// HTTP/1.1 with Content-Length bodies only, as libcurl and the stand-in
// speak it. Safe for concurrent use: the test thread adds rules and
// releases held replies while connection threads relay.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/error.h"
#include "support/mutex.h"

namespace suggest {

class ReplyRelay {
 public:
  enum class Fault {
    kDrop,    // the request goes to the server; its reply is thrown away and the connection closed
    kHold,    // the request goes to the server; its reply waits for release() (or the relay's end)
    kRefuse,  // the request never reaches the server; the client gets `status` with an error body
  };

  struct Rule {
    std::string method;       // "PUT", "POST", ...
    std::string pathPattern;  // "/search_suggest_index-*/_refresh"
    Fault fault = Fault::kDrop;
    int count = 1;            // how many matching requests it takes, then it is spent
    int status = 503;         // for kRefuse
  };

  // Listens on a port of 127.0.0.1 of its own; the upstream is set after,
  // so that a server can be told the relay's address before it starts.
  static Result<std::unique_ptr<ReplyRelay>> start();
  ~ReplyRelay();
  ReplyRelay(const ReplyRelay&) = delete;
  ReplyRelay& operator=(const ReplyRelay&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  void setUpstream(int port);
  void addRule(Rule rule);
  void clearRules();  // those not spent yet

  // Requests that a rule took so far, and replies held right now.
  int64_t faulted() const;
  int64_t held() const;

  // Sends the reply held longest on (to a client that may have gone).
  void release();

 private:
  explicit ReplyRelay(int listenFd, int port) : listenFd_(listenFd), port_(port) {}
  void acceptLoop();
  void relay(int clientFd);
  // The fault of a request, when a rule takes it.
  bool takeFault(const std::string& method, const std::string& path, Rule& taken);

  const int listenFd_;
  const int port_;
  std::thread acceptor_;

  mutable Mutex mu_;
  CondVar released_;  // release() was called, or the relay ends
  int upstreamPort_ GUARDED_BY(mu_) = 0;
  std::vector<Rule> rules_ GUARDED_BY(mu_);
  int64_t faulted_ GUARDED_BY(mu_) = 0;
  int64_t held_ GUARDED_BY(mu_) = 0;
  int64_t holds_ GUARDED_BY(mu_) = 0;     // replies held so far: the next one's turn is holds_ + 1
  int64_t releases_ GUARDED_BY(mu_) = 0;  // release() calls so far: replies 1 to releases_ may go
  bool stopping_ GUARDED_BY(mu_) = false;
  std::set<int> openFds_ GUARDED_BY(mu_);  // shut down at the end, so that every thread returns
  std::vector<std::thread> connections_ GUARDED_BY(mu_);
};

}  // namespace suggest
