// The connection to the Elasticsearch cluster: checks the configured URLs at
// start, discovers the nodes (or, with discovery off, takes the configured
// URLs for the nodes), spreads requests over the live ones in turn and keeps
// the node list fresh on background timers.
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
#include "index/nodes_info.h"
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
  // Off: the configured URLs are the nodes, and _nodes/http is never asked.
  // Behind a load balancer, a cloud service or a port mapping the nodes
  // publish addresses this machine cannot reach.
  bool discovery = true;
  // Basic credentials for every node; when unset, those of the first
  // configured URL that holds user:password@, if any.
  std::optional<BasicCredentials> credentials;
  HttpTransportOptions http;
};

struct EsReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using EsParams = std::map<std::string, std::vector<std::string>>;

// A request body: none, a text sent unchanged, or a JSON document already
// serialised by the caller (always sent as application/json). Not owned. A
// gzip'd text goes with "Content-Encoding: gzip".
struct EsBody {
  enum class Kind { kNone, kText, kJson };
  Kind kind = Kind::kNone;
  std::string_view data;
  std::span<const std::string_view> parts;  // when not empty, the text in pieces (data unused)
  bool gzipped = false;

  static EsBody none() { return {}; }
  static EsBody text(std::string_view t) { return {Kind::kText, t, {}}; }
  static EsBody textParts(std::span<const std::string_view> p) { return {Kind::kText, {}, p}; }
  static EsBody json(std::string_view j) { return {Kind::kJson, j, {}}; }
  static EsBody gzippedText(std::string_view t) { return {Kind::kText, t, {}, true}; }
};

// A node as seen from outside, for tests and diagnostics.
struct NodeState {
  std::string id;  // empty for a configured URL (discovery off)
  std::string url;
  bool dead = false;
};

// sendRequest, checkNodes, anyNodeAlive and nodes may be called from any
// number of threads at once; the timers run on threads of their own.
class EsClient {
 public:
  // Runs the start-up sequence and returns only with at least one live node
  // and its threads started ("starting the health check timer: ...").
  // Answers that will not change end it before the start-up deadline, each
  // with its reason (the URL without its user information):
  //   elastic: https://es1:9200: the certificate does not verify: <libcurl's words>
  //   elastic: https://es1:9200: the server does not speak TLS (plain http behind an https:// URL?): <...>
  //   elastic: https://es1:9200: the credentials were refused: Error 401 (Unauthorized): R [type=T]
  // the last for Basic credentials and an API key alike. When a configured
  // URL answered but every node failed its check, the error names each node
  // and its reason (see anyNodeAlive), and with discovery on adds that the
  // nodes found do not answer where a configured URL does.
  // Discovered nodes are addressed by the names they publish when every
  // configured URL names its host (see urlsNameTheirHosts), else by address.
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

  // Nothing, or NoNodeAvailable naming each node and why it was last found
  // dead: "no active connection found: node-a at http://10.0.0.5:9200 (Head
  // \"http://10.0.0.5:9200\": Couldn't connect to server); ...".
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
  void useConfiguredUrls();
  // Empty while a node is alive; else anyNodeAlive's phrase naming each node.
  std::string deadNodes() const;
  std::vector<std::string> ownHeaders(std::string_view contentType, bool gzipped = false) const;
  Result<std::shared_ptr<NodeConn>> pickNode();
  NodeList snapshot() const;
  Status startTimers();
  void runEvery(std::chrono::milliseconds interval, void (EsClient::*task)());
  void periodicDiscovery();
  void periodicHealthCheck();

  const std::vector<CanonicalUrl> urls_;
  const EsClientOptions options_;
  const std::optional<BasicCredentials> credentials_;
  const std::string discoveryScheme_;
  const NodeAddressing discoveredBy_;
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
