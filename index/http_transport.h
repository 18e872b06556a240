// HTTP exchanges over libcurl with persistent connections: a small pool of
// easy handles, each holding one connection to one origin.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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
  std::vector<std::string_view> bodyParts;  // when not empty: the body, these pieces in order (not owned)
  const BasicCredentials* credentials = nullptr;
  std::optional<std::chrono::milliseconds> deadline;  // none: the transport's request timeout
};

// Spare bytes a reply body announced by Content-Length is reserved with
// beyond its length, for parsers that read past the end of their input.
inline constexpr size_t kBodyPadding = 64;

// A failed exchange whose TLS went wrong in a way that asking again cannot
// mend: the server's certificate did not verify (its chain or its host
// name), or the server answered the handshake in plain text (plain http
// behind an https URL).
enum class TlsFailure { kNone, kCertificate, kNotTls };

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set (kIo) when the body broke off after the status and headers came:
  // the body is then partial, and the connection is not reused.
  std::optional<Error> bodyError;
  // Set by a perform that failed so, with libcurl's words for it.
  TlsFailure tlsFailure = TlsFailure::kNone;
  std::string tlsFailureCause;
};

// Peer and host name are always verified on https, through a proxy too;
// there is no option to turn that off.
struct HttpTransportOptions {
  size_t maxIdlePerOrigin = 2;
  size_t maxIdle = 100;
  std::chrono::milliseconds idleTimeout{90 * 1000};  // then a timer closes an idle connection
  std::chrono::seconds connectTimeout{30};
  // The longest any one request may take, from connect to the last byte of
  // its reply; a request's own deadline can only shorten it. A cluster that
  // holds its connections open and never answers must not hold a run with it.
  std::chrono::milliseconds requestTimeout{60 * 1000};
  std::string caFile;  // PEM bundle the servers' certificates are verified against; empty: the system's store
  std::string apiKey;  // sent as "Authorization: ApiKey <key>" with every request; empty: none
  // Asks for gzip'd replies ("Accept-Encoding: gzip") and reads them
  // decoded; a server may still answer plainly.
  bool acceptGzip = false;
};

// perform and performFirst may be called from any number of threads at once.
//
// The proxy variables that libcurl reads are honoured, as libcurl reads
// them: https_proxy (or HTTPS_PROXY) for https URLs, http_proxy (lower case
// only) for http ones, all_proxy, and no_proxy (or NO_PROXY) for the hosts
// that bypass them.
//
// Errors: kTransport when the exchange failed, kDeadline when the request's
// deadline or the request timeout passed, kGeneric when the request could not
// be built. A reply
// whose body could not be read whole is a reply with its bodyError set.
// Texts name the method and the URL.
class HttpTransport {
 public:
  // Check started().
  explicit HttpTransport(HttpTransportOptions options = {});
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  Result<HttpResponse> perform(const HttpRequest& request);

  // The same, read into `response`: what it held is dropped, but its body
  // keeps its buffer, so that a caller that keeps one response from request
  // to request reads every body into the same storage. On failure the
  // response holds nothing of use but its tlsFailure.
  Status perform(const HttpRequest& request, HttpResponse& response);

  // Sends every request at once and returns the position of the first reply
  // that accept takes; the requests still open then are cancelled. Fails
  // with kDeadline when no reply was taken within the deadline, and only
  // once it has passed, even when every request ended before it.
  Result<size_t> performFirst(const std::vector<HttpRequest>& requests, std::chrono::milliseconds deadline,
                              const std::function<bool(const HttpResponse&)>& accept);

  size_t idleConnections() const;

  // Nothing, or why the thread that closes idle connections could not be
  // started ("starting the idle connection timer: ...").
  const Status& started() const { return startError_; }

 private:
  struct IdleHandle {
    CURL* easy;
    std::string origin;
    std::chrono::steady_clock::time_point since;
  };
  CURL* takeHandle(std::string_view origin);
  void returnHandle(CURL* easy, std::string_view origin);
  void closeIdleLoop();

  HttpTransportOptions options_;
  mutable std::mutex mu_;
  std::condition_variable idleChanged_;  // a first idle handle, or stopping
  std::vector<IdleHandle> idle_;  // oldest first
  bool stopping_ = false;
  std::thread idleTimer_;  // closes handles idle for idleTimeout
  Status startError_;
};

}  // namespace suggest
