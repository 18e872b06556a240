// A small HTTP/1.1 server, plain or over TLS: one thread per connection,
// keep-alive, bodies by Content-Length or chunked, "Expect: 100-continue".
// It can stop listening for a while (connections refused) and listen again
// on the same port.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/es-standin/tls.h"

namespace suggest::standin {

// A request body with spare bytes behind its end, so that a JSON parser that
// reads a little past the text may work on it in place.
class PaddedBody {
 public:
  static constexpr size_t kPadding = 64;
  PaddedBody() = default;
  explicit PaddedBody(size_t size) : data_(new char[size + kPadding]), size_(size) {
    std::fill(data_.get() + size, data_.get() + size + kPadding, '\0');
  }
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
};

struct HttpRequest {
  std::string method;
  std::string path;   // the target before "?", not decoded
  std::string query;  // the target after "?", not decoded
  bool http10 = false;  // an HTTP/1.0 request: no keep-alive unless asked for
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  PaddedBody body;

  // The value of the first header of that name (lower case), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string contentType = "application/json; charset=UTF-8";
  std::vector<std::pair<std::string, std::string>> headers;
  bool close = false;           // close the connection after the reply
  bool dropConnection = false;  // close the connection without any reply
  std::function<void()> afterReply;  // run once the reply is on the wire
};

class HttpServer {
 public:
  static constexpr size_t kMaxBody = 100 * 1024 * 1024;
  using Handler = std::function<HttpResponse(HttpRequest&)>;

  explicit HttpServer(Handler handler) : handler_(std::move(handler)) {}
  ~HttpServer();

  // Serves https with this context from now on; call before run().
  void useTls(std::shared_ptr<const TlsContext> tls) { tls_ = std::move(tls); }

  // Binds and listens; port 0 picks a free one. Returns an error text on failure.
  std::optional<std::string> listen(const std::string& bindAddress, int port);
  int port() const { return port_; }

  // Accepts connections until the process ends.
  void run();

  // Closes the listening socket (new connections are refused) and returns
  // once it is closed; listening resumes after `duration`, or only on
  // resume() when there is none.
  void stopListening(std::optional<std::chrono::milliseconds> duration);
  void resume();
  // Shuts every open client connection.
  void dropConnections();

  // For signal handlers: the same as stopListening(none) + dropConnections(),
  // and resume(); both only write one byte to a pipe.
  void signalDown();
  void signalUp();

 private:
  void serveConnection(int fd);
  void serveRequests(int fd);
  void wake(char command);
  bool openListener();
  void closeListener();

  Handler handler_;
  std::shared_ptr<const TlsContext> tls_;  // null: plain http
  std::string bindAddress_;
  std::atomic<int> port_{0};
  int wakePipe_[2] = {-1, -1};

  std::mutex mutex_;  // guards the fields below
  std::condition_variable changed_;
  int listenFd_ = -1;
  bool down_ = false;
  std::optional<std::chrono::steady_clock::time_point> upAt_;

  std::mutex connectionsMutex_;
  std::set<int> connections_;
};

}  // namespace suggest::standin
