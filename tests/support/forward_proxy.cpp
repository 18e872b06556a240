#include "tests/support/forward_proxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "tests/support/loopback_socket.h"

namespace suggest::testing {
namespace {

// The port of "127.0.0.1:P" or "localhost:P"; 0 for any other target.
int loopbackPort(std::string_view target) {
  const size_t colon = target.rfind(':');
  if (colon == std::string_view::npos) return 0;
  const std::string_view host = target.substr(0, colon);
  if (host != "127.0.0.1" && host != "localhost") return 0;
  int port = 0;
  for (char c : target.substr(colon + 1)) {
    if (c < '0' || c > '9' || port > 65535) return 0;
    port = port * 10 + (c - '0');
  }
  return port > 0 && port <= 65535 ? port : 0;
}

// Copies bytes both ways until both sides have closed; a side that ends
// its sending gets its peer's write side shut.
void pump(int a, int b) {
  bool aOpen = true, bOpen = true;
  char buffer[65536];
  while (aOpen || bOpen) {
    pollfd fds[2] = {{a, static_cast<short>(aOpen ? POLLIN : 0), 0}, {b, static_cast<short>(bOpen ? POLLIN : 0), 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const int from = i == 0 ? a : b, to = i == 0 ? b : a;
      const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n > 0 && sendAll(to, std::string_view(buffer, static_cast<size_t>(n)))) continue;
      (i == 0 ? aOpen : bOpen) = false;
      shutdown(to, SHUT_WR);
    }
  }
}

}  // namespace

Result<std::unique_ptr<ForwardProxy>> ForwardProxy::start() {
  int port = 0;
  const int fd = listenLoopback(port, 64);
  if (fd < 0) return Error(std::string("proxy: cannot listen: ") + std::strerror(errno));
  std::unique_ptr<ForwardProxy> proxy(new ForwardProxy(fd, port));
  proxy->acceptor_ = std::thread([p = proxy.get()] { p->acceptLoop(); });
  return proxy;
}

ForwardProxy::~ForwardProxy() {
  stopping_ = true;
  shutdown(listenFd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  close(listenFd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
    threads.swap(connections_);
  }
  for (std::thread& t : threads) t.join();
}

ForwardProxy::Traffic ForwardProxy::traffic() const {
  std::lock_guard<std::mutex> lock(mu_);
  return traffic_;
}

void ForwardProxy::acceptLoop() {
  for (;;) {
    const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      return;  // shut down
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      close(client);
      return;
    }
    openFds_.push_back(client);
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void ForwardProxy::serve(int client) {
  auto forget = [&](int fd) {
    std::lock_guard<std::mutex> lock(mu_);
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
    close(fd);
  };
  // The request's head: its line and headers.
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) {
      forget(client);
      return;
    }
    head.append(buffer, static_cast<size_t>(n));
  }
  const size_t lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  const size_t space = line.find(' ');
  const size_t space2 = line.find(' ', space + 1);
  if (lineEnd == std::string::npos || space == std::string::npos || space2 == std::string::npos) {
    sendAll(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    forget(client);
    return;
  }
  const std::string method = line.substr(0, space);
  std::string target = line.substr(space + 1, space2 - space - 1);
  const bool tunnel = method == "CONNECT";
  std::string path = "/";
  if (!tunnel) {
    constexpr std::string_view kScheme = "http://";
    if (std::string_view(target).substr(0, kScheme.size()) != kScheme) {
      sendAll(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      forget(client);
      return;
    }
    const size_t slash = target.find('/', kScheme.size());
    if (slash != std::string::npos) path = target.substr(slash);
    target = target.substr(kScheme.size(), slash == std::string::npos ? std::string::npos : slash - kScheme.size());
  }
  const int port = loopbackPort(target);
  if (port == 0) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      traffic_.refused.push_back(target);
    }
    sendAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    forget(client);
    return;
  }
  const int server = connectLoopback(port);
  if (server < 0) {
    sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    forget(client);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++(tunnel ? traffic_.tunnels : traffic_.requests)[target];
    openFds_.push_back(server);
  }
  if (tunnel) {
    // Whatever came after the CONNECT head already belongs to the tunnel.
    const std::string rest = head.substr(head.find("\r\n\r\n") + 4);
    if (sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") && sendAll(server, rest)) pump(client, server);
  } else {
    // The request in origin form on a connection of its own: the server
    // closes it after its reply, and the client opens the next one.
    std::string forwarded = method + " " + path + line.substr(space2) + "\r\n";
    size_t at = lineEnd + 2;
    const size_t headEnd = head.find("\r\n\r\n") + 2;
    while (at < headEnd) {
      const size_t end = head.find("\r\n", at);
      const std::string field = head.substr(at, end - at);
      at = end + 2;
      std::string name = field.substr(0, field.find(':'));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      if (name == "connection" || name == "proxy-connection" || name == "keep-alive") continue;
      forwarded += field + "\r\n";
    }
    forwarded += "Connection: close\r\n\r\n";
    forwarded += head.substr(head.find("\r\n\r\n") + 4);
    if (sendAll(server, forwarded)) pump(client, server);
  }
  forget(server);
  forget(client);
}

}  // namespace suggest::testing
