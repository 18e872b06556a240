// The stand-in node: the Elasticsearch endpoints that the suggestion task
// uses, the fault controls under /_standin/ and the request counters.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <memory>

#include "tools/es-standin/counting_sink.h"
#include "tools/es-standin/dialect.h"
#include "tools/es-standin/document_store.h"
#include "tools/es-standin/http_server.h"
#include "tools/es-standin/index_admin.h"
#include "tools/es-standin/reply_fault.h"

namespace suggest::standin {

struct StandinOptions {
  std::string bindAddress = "127.0.0.1";
  int port = 0;
  std::string publishAddress;  // empty: bind address and port
  std::string auth;            // "user:pass", empty for none
  std::string apiKey;          // the encoded API key taken as "ApiKey <key>", empty for none
  std::string clusterName = "elasticsearch";
  std::string nodeId;          // empty: a random one
  std::vector<std::pair<std::string, std::string>> peers;  // node id, publish address
  const Dialect* dialect = &defaultDialect();  // the cluster version it answers as
  std::string publishHost;     // a host name the node publishes with its address (7.x and later)
  bool counting = false;         // count bulk actions instead of storing documents (counting_sink.h)
  int64_t maxDocsPerSecond = 0;  // counting mode: take at most this many documents a second; 0: no limit
  // Off, as a managed OpenSearch domain with http_compression.enabled false:
  // a gzip'd request body reaches the handlers undecoded, and replies are
  // never gzip'd.
  bool httpCompression = true;
};

// What the fault controls ask of the next requests.
struct FaultPlan {
  int itemStatus = 0;
  int64_t itemRequests = 0;
  int64_t itemCount = -1;  // all items
  int requestStatus = 0;
  int64_t requestRequests = 0;
  bool requestEmptyBody = false;
  bool requestCutBody = false;  // the error body breaks off halfway
  int64_t closeRequests = 0;
  int64_t delayMs = 0;
  int64_t delayRequests = 0;
  ReplyFault reply;  // replies that confirm less than was sent
};

class Standin {
 public:
  explicit Standin(StandinOptions options);

  // Call once the server listens; the port completes the node's addresses.
  void attach(HttpServer* server);

  HttpResponse handle(HttpRequest& request);

 private:
  HttpResponse handleDecoded(HttpRequest& request);
  HttpResponse handleControl(HttpRequest& request, std::string_view action);
  HttpResponse handleElasticsearch(HttpRequest& request);
  HttpResponse bulk(HttpRequest& request, std::string index, std::string type);
  HttpResponse getDocument(HttpRequest& request, const std::string& index, const std::string& type,
                           const std::string& id);
  HttpResponse countedIds();  // counting mode: the distinct ids it was sent
  std::string rootBody() const;
  std::string nodesBody() const;
  std::string statsBody();
  std::string logBody();
  bool authorized(const HttpRequest& request, HttpResponse& refusal) const;

  StandinOptions options_;
  std::string expectedAuthorization_;  // "Basic <base64>"
  std::string expectedApiKey_;         // "ApiKey <encoded>"
  std::string clusterUuid_;
  HttpServer* server_ = nullptr;
  DocumentStore store_;
  IndexAdmin admin_;
  std::unique_ptr<CountingSink> counting_;  // set in counting mode

  std::mutex mutex_;  // guards the fields below
  FaultPlan faults_;
  // Requests other than controls wait unanswered until then (a stalled node
  // that keeps its connections); holdChanged_ wakes them at a release.
  std::chrono::steady_clock::time_point holdUntil_{};
  std::condition_variable holdChanged_;
  int64_t requests_ = 0;
  int64_t bulkRequests_ = 0;
  int64_t bulkItems_ = 0;
  std::map<std::string, int64_t> pathCounts_;  // "METHOD /path"
  struct LogEntry {
    int status;
    int64_t items;
    int64_t failed;
    int64_t bytes;
    std::vector<std::string> ids;
  };
  std::vector<LogEntry> log_;
  int64_t logDropped_ = 0;
};

}  // namespace suggest::standin
