#include "tests/support/reply_relay.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "tests/support/loopback_socket.h"

namespace suggest {
namespace {

// A * matches any run of characters but '/'.
bool globMatch(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    for (size_t n = 0;; ++n) {
      if (globMatch(pattern.substr(1), text.substr(n))) return true;
      if (n == text.size() || text[n] == '/') return false;
    }
  }
  return !text.empty() && pattern.front() == text.front() && globMatch(pattern.substr(1), text.substr(1));
}

// Reads into `in` until it holds at least `size` bytes; false when the
// peer closed first.
bool readAtLeast(int fd, std::string& in, size_t size) {
  char buffer[16384];
  while (in.size() < size) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// One HTTP message head and body from `in` (reading more from fd as
// needed), taken out of `in`.
struct Message {
  std::string bytes;      // head and body, as they came
  std::string firstLine;  // request line or status line
  bool close = false;     // "Connection: close"
};

std::optional<Message> readMessage(int fd, std::string& in, bool bodyless) {
  size_t headEnd;
  while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
    if (!readAtLeast(fd, in, in.size() + 1)) return std::nullopt;
  }
  headEnd += 4;
  Message message;
  message.firstLine = in.substr(0, in.find("\r\n"));
  size_t length = 0;
  for (size_t at = in.find("\r\n") + 2; at < headEnd - 2;) {
    const size_t end = in.find("\r\n", at);
    std::string line = in.substr(at, end - at);
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (line.rfind("content-length:", 0) == 0) length = std::strtoul(line.c_str() + 15, nullptr, 10);
    if (line.rfind("connection:", 0) == 0 && line.find("close") != std::string::npos) message.close = true;
    at = end + 2;
  }
  if (bodyless) length = 0;
  if (!readAtLeast(fd, in, headEnd + length)) return std::nullopt;
  message.bytes = in.substr(0, headEnd + length);
  in.erase(0, headEnd + length);
  return message;
}

std::string refusal(int status) {
  const std::string body = "{\"error\":{\"root_cause\":[{\"type\":\"relay_refusal\",\"reason\":\"refused by the "
                           "test relay\"}],\"type\":\"relay_refusal\",\"reason\":\"refused by the test relay\"},"
                           "\"status\":" + std::to_string(status) + "}";
  return "HTTP/1.1 " + std::to_string(status) + " Refused\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

Result<std::unique_ptr<ReplyRelay>> ReplyRelay::start() {
  int port = 0;
  const int fd = listenLoopback(port, 64);
  if (fd < 0) return Error(std::string("relay: listen: ") + std::strerror(errno));
  std::unique_ptr<ReplyRelay> relay(new ReplyRelay(fd, port));
  relay->acceptor_ = std::thread([r = relay.get()] { r->acceptLoop(); });
  return relay;
}

ReplyRelay::~ReplyRelay() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  released_.signalAll();
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listenFd_);
  std::vector<std::thread> connections;
  {
    MutexLock lock(mu_);
    connections.swap(connections_);
  }
  for (std::thread& t : connections) t.join();
}

void ReplyRelay::setUpstream(int port) {
  MutexLock lock(mu_);
  upstreamPort_ = port;
}

void ReplyRelay::addRule(Rule rule) {
  MutexLock lock(mu_);
  rules_.push_back(std::move(rule));
}

void ReplyRelay::clearRules() {
  MutexLock lock(mu_);
  rules_.clear();
}

int64_t ReplyRelay::faulted() const {
  MutexLock lock(mu_);
  return faulted_;
}

int64_t ReplyRelay::held() const {
  MutexLock lock(mu_);
  return held_;
}

void ReplyRelay::release() {
  {
    MutexLock lock(mu_);
    ++releases_;
  }
  released_.signalAll();
}

bool ReplyRelay::takeFault(const std::string& method, const std::string& path, Rule& taken) {
  MutexLock lock(mu_);
  for (Rule& rule : rules_) {
    if (rule.count <= 0 || rule.method != method || !globMatch(rule.pathPattern, path)) continue;
    --rule.count;
    ++faulted_;
    taken = rule;
    return true;
  }
  return false;
}

void ReplyRelay::acceptLoop() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && errno == EINTR) continue;
    MutexLock lock(mu_);
    if (fd < 0 || stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    openFds_.insert(fd);
    connections_.emplace_back([this, fd] { relay(fd); });
  }
}

void ReplyRelay::relay(int clientFd) {
  int upstreamFd = -1;
  std::string fromClient, fromServer;
  for (;;) {
    std::optional<Message> request = readMessage(clientFd, fromClient, false);
    if (!request) break;
    const std::string& line = request->firstLine;
    const std::string method = line.substr(0, line.find(' '));
    const size_t targetAt = line.find(' ') + 1;
    std::string path = line.substr(targetAt, line.find(' ', targetAt) - targetAt);
    path = path.substr(0, path.find('?'));
    Rule rule;
    const bool faulted = takeFault(method, path, rule);
    if (faulted && rule.fault == Fault::kRefuse) {
      if (!sendAll(clientFd, refusal(rule.status))) break;
      continue;
    }
    if (upstreamFd < 0) {
      int port;
      {
        MutexLock lock(mu_);
        port = upstreamPort_;
      }
      upstreamFd = connectLoopback(port);
      if (upstreamFd < 0) break;
      MutexLock lock(mu_);
      openFds_.insert(upstreamFd);
    }
    if (!sendAll(upstreamFd, request->bytes)) break;
    std::optional<Message> reply = readMessage(upstreamFd, fromServer, method == "HEAD");
    if (!reply) break;
    if (faulted && rule.fault == Fault::kDrop) break;  // the server acted; the client never hears of it
    if (faulted && rule.fault == Fault::kHold) {
      MutexLock lock(mu_);
      ++held_;
      const int64_t turn = ++holds_;
      while (releases_ < turn && !stopping_) released_.wait(mu_);
      --held_;
    }
    if (!sendAll(clientFd, reply->bytes) || reply->close || request->close) break;
  }
  MutexLock lock(mu_);
  for (int fd : {clientFd, upstreamFd}) {
    if (fd < 0) continue;
    openFds_.erase(fd);
    ::close(fd);
  }
}

}  // namespace suggest
