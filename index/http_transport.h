// HTTP exchanges over libcurl with persistent connections: a small pool of
// easy handles, each holding one connection to one origin.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "index/es_url.h"
#include "support/error.h"

namespace suggest {

struct HttpRequest {
  std::string method;                // "GET", "HEAD" or "POST"
  std::string url;                   // without user information
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string_view> body;  // not owned; sent as it is
  const BasicCredentials* credentials = nullptr;
  std::optional<std::chrono::milliseconds> deadline;  // none: wait as long as it takes
};

// Spare bytes a reply body announced by Content-Length is reserved with
// beyond its length, for parsers that read past the end of their input.
inline constexpr size_t kBodyPadding = 64;

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Peer and host name are always verified on https; there is no option to
// turn that off.
struct HttpTransportOptions {
  size_t maxIdlePerOrigin = 2;
  size_t maxIdle = 100;
  std::chrono::seconds idleTimeout{90};
  std::chrono::seconds connectTimeout{30};
  std::string caFile;  // PEM bundle the servers' certificates are verified against; empty: the system's store
  std::string apiKey;  // sent as "Authorization: ApiKey <key>" with every request; empty: none
};

// Errors: kTransport when the exchange failed, kDeadline when the request's
// deadline passed, kIo when the reply's body could not be read, kGeneric when
// the request could not be built. Texts name the method and the URL.
class HttpTransport {
 public:
  explicit HttpTransport(HttpTransportOptions options = {});
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  Result<HttpResponse> perform(const HttpRequest& request);

  // Sends every request at once and returns the position of the first reply
  // that accept takes; the requests still open then are cancelled. Fails
  // with kDeadline when no reply was taken within the deadline.
  Result<size_t> performFirst(const std::vector<HttpRequest>& requests, std::chrono::milliseconds deadline,
                              const std::function<bool(const HttpResponse&)>& accept);

  size_t idleConnections() const;

 private:
  struct IdleHandle {
    CURL* easy;
    std::string origin;
    std::chrono::steady_clock::time_point since;
  };
  CURL* takeHandle(std::string_view origin);
  void returnHandle(CURL* easy, std::string_view origin);

  HttpTransportOptions options_;
  mutable std::mutex mu_;
  std::vector<IdleHandle> idle_;  // oldest first
};

}  // namespace suggest
