// The connection to the Elasticsearch cluster: checks a configured URL at
// start, discovers the nodes, spreads requests over the live ones in turn and
// keeps the node list fresh on two background timers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "index/cluster_warnings.h"
#include "index/es_url.h"
#include "index/http_transport.h"
#include "index/node_conn.h"
#include "support/error.h"

namespace suggest {

// Intervals and deadlines; the defaults are the system's. Tests shorten them.
struct EsClientOptions {
  std::chrono::milliseconds startupDeadline{5000};  // probe, discovery and forced check at connect
  std::chrono::milliseconds probePause{1000};       // between passes of the start-up probe
  std::chrono::milliseconds discoveryInterval{900 * 1000};
  std::chrono::milliseconds discoveryDeadline{2000};
  std::chrono::milliseconds healthCheckInterval{60 * 1000};
  std::chrono::milliseconds healthCheckDeadline{1000};  // also the check after "no available connection"
  HttpTransportOptions http;
};

struct EsReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using EsParams = std::map<std::string, std::vector<std::string>>;

// A request body: none, a text sent unchanged, or a JSON document already
// serialised by the caller (always sent as application/json). Not owned.
struct EsBody {
  enum class Kind { kNone, kText, kJson };
  Kind kind = Kind::kNone;
  std::string_view data;
  std::span<const std::string_view> parts;  // when not empty, the text in pieces (data unused)

  static EsBody none() { return {}; }
  static EsBody text(std::string_view t) { return {Kind::kText, t, {}}; }
  static EsBody textParts(std::span<const std::string_view> p) { return {Kind::kText, {}, p}; }
  static EsBody json(std::string_view j) { return {Kind::kJson, j, {}}; }
};

// A node as seen from outside, for tests and diagnostics.
struct NodeState {
  std::string id;
  std::string url;
  bool dead = false;
};

class EsClient {
 public:
  // Runs the start-up sequence and returns only with at least one live node
  // and its threads started ("starting the health check timer: ...").
  // Answers that will not change end it before the start-up deadline, each
  // with its reason (the URL without its user information):
  //   elastic: https://es1:9200: the certificate does not verify: <libcurl's words>
  //   elastic: https://es1:9200: the server does not speak TLS (plain http behind an https:// URL?): <...>
  //   elastic: https://es1:9200: the credentials were refused: Error 401 (Unauthorized): R [type=T]
  // the last for Basic credentials and an API key alike.
  static Result<std::shared_ptr<EsClient>> connect(std::vector<std::string> urls, EsClientOptions options = {});

  ~EsClient();
  EsClient(const EsClient&) = delete;
  EsClient& operator=(const EsClient&) = delete;

  // One request to the next live node, bounded by the transport's request
  // timeout. Errors: NoNodeAvailable, a transport failure or a deadline error
  // (either marks the node dead), a ServerError (kServer), a body read
  // failure (kIo).
  Result<EsReply> sendRequest(std::string_view method, std::string_view path, const EsParams& params,
                              const EsBody& body, std::string_view contentType);

  // The same, read into `reply`: what it held is dropped, but its body keeps
  // its buffer, so that a caller that keeps one reply from request to
  // request (a bulk worker) reads every body into the same storage. On
  // failure the reply holds nothing of use.
  Status sendRequest(std::string_view method, std::string_view path, const EsParams& params, const EsBody& body,
                     std::string_view contentType, EsReply& reply);

  // HEAD on every node in turn, each under the deadline; marks each dead or alive.
  void checkNodes(std::chrono::milliseconds deadline, bool force);

  // Nothing, or NoNodeAvailable "no active connection found".
  Status anyNodeAlive() const;

  std::vector<NodeState> nodes() const;

 private:
  using NodeList = std::vector<std::shared_ptr<NodeConn>>;

  EsClient(std::vector<CanonicalUrl> urls, EsClientOptions options);

  // Ends early, with its own reason, when every URL's answer is one that
  // will not change: a TLS failure, or credentials refused (401 or 403).
  Status probeStartup(std::chrono::milliseconds deadline);
  static Error tlsFailureError(const CanonicalUrl& url, const HttpResponse& reply);
  // The server's reason for refusing the credentials on a URL whose HEAD
  // it answered with headStatus, as "Error 401 (Unauthorized): R [type=T]".
  std::string refusalReason(const std::string& url, int headStatus, std::chrono::milliseconds deadline);
  Status discoverNodes(std::chrono::milliseconds deadline);
  void replaceNodes(const std::vector<std::pair<std::string, std::string>>& discovered);
  Result<std::shared_ptr<NodeConn>> pickNode();
  NodeList snapshot() const;
  std::vector<std::string> ownHeaders(std::string_view contentType) const;
  Status startTimers();
  void runEvery(std::chrono::milliseconds interval, void (EsClient::*task)());
  void periodicDiscovery();
  void periodicHealthCheck();

  const std::vector<CanonicalUrl> urls_;
  const EsClientOptions options_;
  const std::optional<BasicCredentials> credentials_;
  const std::string discoveryScheme_;
  const std::string userAgent_;
  HttpTransport transport_;
  ClusterWarnings warnings_;

  mutable std::mutex nodesMu_;
  NodeList nodes_;
  long rotation_ = -1;

  std::mutex timerMu_;
  std::condition_variable timerCv_;
  bool stopping_ = false;
  std::vector<std::thread> timers_;
};

}  // namespace suggest
