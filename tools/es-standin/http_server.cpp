#include "tools/es-standin/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tools/es-standin/es_error.h"

namespace suggest::standin {
namespace {

constexpr size_t kMaxHeaderBytes = 64 * 1024;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Reads requests off one connection; bytes that arrive early (pipelining)
// wait in the buffer for the next request.
class RequestReader {
 public:
  enum class Outcome { kRequest, kClosed, kReject };

  explicit RequestReader(Connection& connection) : connection_(connection) {}

  // On kReject, `reject` holds the reply to send before closing.
  Outcome read(HttpRequest& request, HttpResponse& reject) {
    size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n", pos_)) == std::string::npos) {
      if (buffer_.size() - pos_ > kMaxHeaderBytes) return rejectWith(reject, 431);
      if (!fill()) return Outcome::kClosed;
    }
    std::string_view head(buffer_.data() + pos_, headEnd - pos_);
    pos_ = headEnd + 4;
    if (!parseHead(head, request)) return rejectWith(reject, 400);

    auto expect = request.header("expect");
    const bool wantsContinue = expect && equalsNoCase(*expect, "100-continue");
    auto encoding = request.header("transfer-encoding");
    if (encoding) {
      if (!equalsNoCase(*encoding, "chunked")) return rejectWith(reject, 501);
      if (wantsContinue && !connection_.sendAll("HTTP/1.1 100 Continue\r\n\r\n", {})) return Outcome::kClosed;
      return readChunked(request, reject);
    }
    size_t length = 0;
    if (auto value = request.header("content-length")) {
      char* end = nullptr;
      std::string text(*value);
      errno = 0;
      unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || errno != 0) return rejectWith(reject, 400);
      if (parsed > HttpServer::kMaxBody) return rejectWith(reject, wantsContinue ? 417 : 413);
      length = static_cast<size_t>(parsed);
    }
    if (wantsContinue && length > buffer_.size() - pos_ &&
        !connection_.sendAll("HTTP/1.1 100 Continue\r\n\r\n", {})) {
      return Outcome::kClosed;
    }
    return readBody(request, length) ? Outcome::kRequest : Outcome::kClosed;
  }

 private:
  Outcome rejectWith(HttpResponse& reject, int status) {
    reject.status = status;
    reject.close = true;
    return Outcome::kReject;
  }

  bool fill() {
    if (pos_ == buffer_.size()) {
      buffer_.clear();
      pos_ = 0;
    } else if (pos_ > 1024 * 1024) {
      buffer_.erase(0, pos_);
      pos_ = 0;
    }
    const size_t old = buffer_.size();
    buffer_.resize(old + 64 * 1024);
    ssize_t n = connection_.receive(buffer_.data() + old, 64 * 1024);
    buffer_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    return n > 0;
  }

  static bool parseHead(std::string_view head, HttpRequest& request) {
    size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    size_t sp1 = line.find(' ');
    size_t sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return false;
    request.method = std::string(line.substr(0, sp1));
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (version.substr(0, 5) != "HTTP/" || target.empty()) return false;
    size_t q = target.find('?');
    request.path = std::string(target.substr(0, q));
    request.query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
    request.http10 = version == "HTTP/1.0";
    while (lineEnd != std::string_view::npos) {
      size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      std::string_view field = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
      size_t colon = field.find(':');
      if (colon == std::string_view::npos || colon == 0) return false;
      std::string name(field.substr(0, colon));
      for (char& c : name) c = lower(c);
      request.headers.emplace_back(std::move(name), std::string(trim(field.substr(colon + 1))));
    }
    return true;
  }

  bool readBody(HttpRequest& request, size_t length) {
    request.body = PaddedBody(length);
    size_t have = std::min(length, buffer_.size() - pos_);
    std::memcpy(request.body.data(), buffer_.data() + pos_, have);
    pos_ += have;
    while (have < length) {
      ssize_t n = connection_.receive(request.body.data() + have, length - have);
      if (n <= 0) return false;
      have += static_cast<size_t>(n);
    }
    return true;
  }

  // One line of the chunked framing, without its CRLF.
  bool readLine(std::string& line) {
    size_t end;
    while ((end = buffer_.find("\r\n", pos_)) == std::string::npos) {
      if (buffer_.size() - pos_ > kMaxHeaderBytes || !fill()) return false;
    }
    line.assign(buffer_, pos_, end - pos_);
    pos_ = end + 2;
    return true;
  }

  Outcome readChunked(HttpRequest& request, HttpResponse& reject) {
    std::string data;
    std::string line;
    for (;;) {
      if (!readLine(line)) return Outcome::kClosed;
      char* end = nullptr;
      unsigned long long size = std::strtoull(line.c_str(), &end, 16);
      if (end == line.c_str()) return rejectWith(reject, 400);
      if (size > HttpServer::kMaxBody - data.size()) return rejectWith(reject, 413);  // no overflow on a huge size
      if (size == 0) break;
      while (buffer_.size() - pos_ < size + 2) {
        if (!fill()) return Outcome::kClosed;
      }
      data.append(buffer_, pos_, size);
      pos_ += size + 2;
    }
    do {  // trailer fields up to the empty line
      if (!readLine(line)) return Outcome::kClosed;
    } while (!line.empty());
    request.body = PaddedBody(data.size());
    std::memcpy(request.body.data(), data.data(), data.size());
    return Outcome::kRequest;
  }

  Connection& connection_;
  std::string buffer_;
  size_t pos_ = 0;
};

bool keepsAlive(const HttpRequest& request) {
  auto connection = request.header("connection");
  if (request.http10) return connection && equalsNoCase(*connection, "keep-alive");
  return !(connection && equalsNoCase(*connection, "close"));
}

bool sendResponse(Connection& connection, const HttpResponse& response, bool headOnly) {
  std::string head = "HTTP/1.1 ";
  head += std::to_string(response.status);
  head += ' ';
  head += reasonPhrase(response.status);
  head += "\r\n";
  for (const auto& [name, value] : response.headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  if (!response.body.empty()) {
    head += "content-type: ";
    head += response.contentType;
    head += "\r\n";
  }
  head += "content-length: ";
  head += std::to_string(response.body.size());
  head += "\r\n";
  if (response.close) head += "connection: close\r\n";
  head += "\r\n";
  return connection.sendAll(head, headOnly ? std::string_view() : std::string_view(response.body));
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

HttpServer::~HttpServer() {
  closeListener();
  for (int fd : wakePipe_) {
    if (fd >= 0) close(fd);
  }
}

std::optional<std::string> HttpServer::listen(const std::string& bindAddress, int port) {
  bindAddress_ = bindAddress;
  port_ = port;
  if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) return std::string("pipe: ") + std::strerror(errno);
  std::lock_guard lock(mutex_);
  if (!openListener()) return "cannot listen on " + bindAddress + ":" + std::to_string(port) + ": " +
                              std::strerror(errno);
  return std::nullopt;
}

bool HttpServer::openListener() {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  if (inet_pton(AF_INET, bindAddress_.c_str(), &addr.sin_addr) != 1) {
    errno = EINVAL;
    return false;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1024) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return false;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  listenFd_ = fd;
  return true;
}

void HttpServer::closeListener() {
  if (listenFd_ >= 0) {
    close(listenFd_);
    listenFd_ = -1;
  }
}

void HttpServer::run() {
  for (;;) {
    int timeoutMs = -1;
    int listenFd;
    {
      std::unique_lock lock(mutex_);
      if (down_ && upAt_ && std::chrono::steady_clock::now() >= *upAt_) {
        down_ = false;
        upAt_.reset();
      }
      if (down_ && listenFd_ >= 0) closeListener();
      // The port may still be busy for a moment; try again shortly.
      if (!down_ && listenFd_ < 0 && !openListener()) timeoutMs = 100;
      if (down_ && upAt_) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*upAt_ - std::chrono::steady_clock::now());
        timeoutMs = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
      listenFd = listenFd_;
      changed_.notify_all();
    }
    pollfd fds[2] = {{wakePipe_[0], POLLIN, 0}, {listenFd, POLLIN, 0}};
    int n = poll(fds, listenFd >= 0 ? 2 : 1, timeoutMs);
    if (n < 0) continue;
    if (fds[0].revents & POLLIN) {
      char commands[64];
      ssize_t got;
      while ((got = ::read(wakePipe_[0], commands, sizeof commands)) > 0) {
        for (ssize_t i = 0; i < got; ++i) {
          if (commands[i] == 'D') {
            {
              std::lock_guard lock(mutex_);
              down_ = true;
              upAt_.reset();
            }
            dropConnections();
          } else if (commands[i] == 'U') {
            std::lock_guard lock(mutex_);
            down_ = false;
            upAt_.reset();
          }
        }
      }
    }
    if (listenFd >= 0 && (fds[1].revents & POLLIN)) {
      int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // Out of descriptors or the like: give clients a moment to leave.
        if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        continue;
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      {
        std::lock_guard lock(connectionsMutex_);
        connections_.insert(fd);
      }
      std::thread([this, fd] { serveConnection(fd); }).detach();
    }
  }
}

void HttpServer::serveConnection(int fd) {
  serveRequests(fd);
  std::lock_guard lock(connectionsMutex_);
  connections_.erase(fd);
  close(fd);
}

void HttpServer::serveRequests(int fd) {
  SSL* ssl = nullptr;
  if (tls_ && (ssl = tls_->accept(fd)) == nullptr) return;
  Connection connection(fd, ssl);
  RequestReader reader(connection);
  for (;;) {
    HttpRequest request;
    HttpResponse reject;
    auto outcome = reader.read(request, reject);
    if (outcome == RequestReader::Outcome::kClosed) break;
    if (outcome == RequestReader::Outcome::kReject) {
      sendResponse(connection, reject, false);
      break;
    }
    HttpResponse response = handler_(request);
    if (response.dropConnection) break;
    if (!keepsAlive(request)) response.close = true;
    const bool sent = sendResponse(connection, response, request.method == "HEAD");
    if (response.afterReply) response.afterReply();
    if (!sent || response.close) break;
  }
}

void HttpServer::wake(char command) {
  // A full pipe already holds a wake-up; losing this byte is harmless.
  [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &command, 1);
}

void HttpServer::stopListening(std::optional<std::chrono::milliseconds> duration) {
  std::unique_lock lock(mutex_);
  down_ = true;
  if (duration) {
    upAt_ = std::chrono::steady_clock::now() + *duration;
  } else {
    upAt_.reset();
  }
  wake('W');
  changed_.wait(lock, [this] { return listenFd_ < 0 || !down_; });
}

void HttpServer::resume() { wake('U'); }

void HttpServer::dropConnections() {
  std::lock_guard lock(connectionsMutex_);
  for (int fd : connections_) shutdown(fd, SHUT_RDWR);
}

void HttpServer::signalDown() { wake('D'); }
void HttpServer::signalUp() { wake('U'); }

}  // namespace suggest::standin
