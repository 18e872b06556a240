#include "tools/es-standin/standin.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <thread>

#include "tools/es-standin/bulk.h"
#include "tools/es-standin/es_error.h"
#include "tools/es-standin/http_compression.h"
#include "tools/es-standin/json_text.h"
#include "tools/es-standin/search.h"

namespace suggest::standin {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kControlPrefix = "/_standin/";

std::string base64Encode(std::string_view in) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kBase64[(v >> s) & 63];
  }
  if (i < in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    if (i + 1 < in.size()) v |= uint8_t(in[i + 1]) << 8;
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < in.size() ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64Decode(std::string_view in) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : in) {
    const char* at = std::strchr(kBase64, c);
    if (c == '=' || c == '\0' || at == nullptr) break;
    bits = (bits << 6) | static_cast<uint32_t>(at - kBase64);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) out += static_cast<char>(bits >> 4);
  if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  }
  return out;
}

std::string randomId(size_t length) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::mt19937_64 random{std::random_device{}()};
  std::string id;
  for (size_t i = 0; i < length; ++i) id += kAlphabet[random() & 63];
  return id;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else if (plusIsSpace && text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> pathSegments(std::string_view path) {
  std::vector<std::string> segments;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) segments.push_back(percentDecode(path.substr(pos, end - pos), false));
    pos = end + 1;
  }
  return segments;
}

std::map<std::string, std::string> queryParams(std::string_view query) {
  std::map<std::string, std::string> params;
  size_t pos = 0;
  while (pos < query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(pos, end - pos);
    size_t eq = pair.find('=');
    params[percentDecode(pair.substr(0, eq), true)] =
        eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1), true);
    pos = end + 1;
  }
  return params;
}

std::optional<int64_t> intParam(const std::map<std::string, std::string>& params, const std::string& name) {
  auto it = params.find(name);
  if (it == params.end() || it->second.empty()) return std::nullopt;
  char* end = nullptr;
  long long value = std::strtoll(it->second.c_str(), &end, 10);
  if (*end != '\0') return std::nullopt;
  return value;
}

HttpResponse json(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

HttpResponse badControl(std::string_view reason) {
  return json(400, errorBody(400, "illegal_argument_exception", reason));
}

HttpResponse acknowledged() { return json(200, "{\"acknowledged\":true}"); }

// The host (or "") and the ip of a publish address in any of its forms:
// "ip:port", "host/ip:port", "inet[/ip:port]".
std::pair<std::string, std::string> hostAndIp(std::string_view address) {
  if (address.substr(0, 5) == "inet[") {
    address.remove_prefix(5);
    if (!address.empty() && address.back() == ']') address.remove_suffix(1);
  }
  std::string host;
  size_t slash = address.find('/');
  if (slash != std::string_view::npos) {
    host = std::string(address.substr(0, slash));
    address.remove_prefix(slash + 1);
  }
  std::string ip(address.substr(0, address.rfind(':')));
  if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
  return {host.empty() ? ip : host, ip};
}

void appendNode(std::string& out, std::string_view id, std::string_view publish, std::string_view bound,
                const Dialect& dialect) {
  auto [host, ip] = hostAndIp(publish);
  appendJsonString(out, id);
  out += ":{\"name\":";
  appendJsonString(out, id.substr(0, 7));
  out += ",\"transport_address\":";
  appendJsonString(out, ip + ":9300");
  out += ",\"host\":";
  appendJsonString(out, host);
  out += ",\"ip\":";
  appendJsonString(out, ip);
  out += ",\"version\":\"";
  out += dialect.version;
  // Each version's own build; OpenSearch has no build flavor.
  out += dialect.openSearch() ? "\"," : "\",\"build_flavor\":\"default\",";
  out += "\"build_type\":\"tar\",\"build_hash\":\"";
  out += dialect.buildHash;
  out += "\",\"roles\":";
  out += dialect.nodeRoles;
  out += ",\"http\":{\"bound_address\":[";
  appendJsonString(out, bound);
  out += "],\"publish_address\":";
  appendJsonString(out, publish);
  out += ",\"max_content_length_in_bytes\":104857600}}";
}

}  // namespace

Standin::Standin(StandinOptions options)
    : options_(std::move(options)),
      admin_(store_, IndexAdminOptions{.typedMappings = options_.dialect->types == TypeRule::kRequired,
                                       .typeNameParam = options_.dialect->version.substr(0, 2) == "7." &&
                                                        !options_.dialect->openSearch(),
                                       .typelessType = "_doc",
                                       .clusterName = options_.clusterName,
                                       .deleteAliasIsBadRequest = !options_.dialect->openSearch() &&
                                                                  options_.dialect->types == TypeRule::kRefused}) {
  if (options_.nodeId.empty()) options_.nodeId = randomId(22);
  if (!options_.auth.empty()) expectedAuthorization_ = "Basic " + base64Encode(options_.auth);
  if (!options_.apiKey.empty()) expectedApiKey_ = "ApiKey " + options_.apiKey;
  clusterUuid_ = randomId(22);
  if (options_.counting) counting_ = std::make_unique<CountingSink>(options_.maxDocsPerSecond);
}

void Standin::attach(HttpServer* server) {
  server_ = server;
  if (options_.publishAddress.empty()) {
    options_.publishAddress = options_.bindAddress + ":" + std::to_string(server->port());
    if (!options_.publishHost.empty() && options_.dialect->namesPublishHost()) {
      options_.publishAddress = options_.publishHost + "/" + options_.publishAddress;
    }
  }
}

HttpResponse Standin::handle(HttpRequest& request) {
  if (!options_.httpCompression) return handleDecoded(request);
  if (bodyIsGzipped(request)) {
    if (auto problem = decodeGzippedBody(request)) {
      return json(400, errorBody(400, "illegal_argument_exception", "failed to decompress the request body: " + *problem));
    }
  }
  HttpResponse response = handleDecoded(request);
  gzipReplyIfAsked(request, response);
  return response;
}

HttpResponse Standin::handleDecoded(HttpRequest& request) {
  std::string_view path = request.path;
  if (path.substr(0, kControlPrefix.size()) == kControlPrefix) {
    return handleControl(request, path.substr(kControlPrefix.size()));
  }
  bool close = false;
  int64_t delayMs = 0;
  int status = 0;
  bool emptyBody = false;
  bool cutBody = false;
  {
    std::unique_lock lock(mutex_);
    while (std::chrono::steady_clock::now() < holdUntil_) holdChanged_.wait_until(lock, holdUntil_);
    ++requests_;
    ++pathCounts_[request.method + " " + request.path];
    if (faults_.closeRequests > 0) {
      --faults_.closeRequests;
      close = true;
    }
    if (faults_.delayRequests > 0) {
      --faults_.delayRequests;
      delayMs = faults_.delayMs;
    }
    if (faults_.requestRequests > 0) {
      --faults_.requestRequests;
      status = faults_.requestStatus;
      emptyBody = faults_.requestEmptyBody;
      cutBody = faults_.requestCutBody;
    }
  }
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  if (close) {
    HttpResponse response;
    response.dropConnection = true;
    return response;
  }
  if (status != 0) {
    ItemError error = requestErrorFor(status);
    HttpResponse response = json(status, emptyBody ? std::string() : errorBody(status, error.type, error.reason));
    response.cutBody = cutBody;
    return response;
  }
  HttpResponse refusal;
  if (!authorized(request, refusal)) return refusal;
  return handleElasticsearch(request);
}

bool Standin::authorized(const HttpRequest& request, HttpResponse& refusal) const {
  if (expectedAuthorization_.empty() && expectedApiKey_.empty()) return true;
  auto given = request.header("authorization");
  if (given && !given->empty() && (*given == expectedAuthorization_ || *given == expectedApiKey_)) return true;
  std::string uri = request.path + (request.query.empty() ? "" : "?" + request.query);
  std::string reason;
  if (given && given->substr(0, 6) == "Basic ") {
    std::string credentials = base64Decode(given->substr(6));
    reason = "unable to authenticate user [" + credentials.substr(0, credentials.find(':')) +
             "] for REST request [" + uri + "]";
  } else if (given && given->substr(0, 7) == "ApiKey ") {
    reason = "unable to authenticate with provided credentials and anonymous access is not allowed for this request";
  } else {
    reason = missingCredentialsReason(*options_.dialect, uri);
  }
  static constexpr std::string_view kChallenge = "Basic realm=\"security\" charset=\"UTF-8\"";
  std::string cause = "{\"type\":\"security_exception\",\"reason\":";
  appendJsonString(cause, reason);
  cause += ",\"header\":{\"WWW-Authenticate\":";
  appendJsonString(cause, kChallenge);
  cause += "}}";
  std::string body = "{\"error\":{\"root_cause\":[" + cause + "],";
  body += cause.substr(1, cause.size() - 2);
  body += "},\"status\":401}";
  refusal = json(401, std::move(body));
  refusal.headers.emplace_back("WWW-Authenticate", std::string(kChallenge));
  if (!expectedApiKey_.empty()) refusal.headers.emplace_back("WWW-Authenticate", "ApiKey");
  return false;
}

HttpResponse Standin::handleElasticsearch(HttpRequest& request) {
  const std::vector<std::string> seg = pathSegments(request.path);
  const std::string& method = request.method;
  const bool get = method == "GET" || method == "HEAD";
  const bool post = method == "POST" || method == "PUT";
  auto wrongMethod = [&](std::string_view allowed) {
    return json(405, errorStringBody(405, "Incorrect HTTP method for uri [" + request.path + "] and method [" +
                                              method + "], allowed: [" + std::string(allowed) + "]"));
  };

  if (seg.empty()) return get ? json(200, rootBody()) : wrongMethod("HEAD, GET");
  if (seg.size() == 2 && seg[0] == "_nodes" && seg[1] == "http") {
    return get ? json(200, nodesBody()) : wrongMethod("GET");
  }
  if (seg.back() == "_bulk" && seg.size() <= 3) {
    if (!post) return wrongMethod("POST, PUT");
    if (counting_) return json(200, counting_->bulk(request.body.view()));
    return bulk(request, seg.size() > 1 ? seg[0] : "", seg.size() > 2 ? seg[1] : "");
  }
  // A counting node stores nothing: its count is of the ids it was sent.
  if (counting_ && seg.size() == 2 && seg[1] == "_count") {
    return get || method == "POST" ? countedIds() : wrongMethod("POST, GET");
  }
  if (!counting_ && seg.back() == "_search" && seg.size() <= 2) {
    if (!get && method != "POST") return wrongMethod("GET, POST");
    std::vector<SearchTarget> targets;
    if (auto refusal = admin_.searchTargets(seg.size() == 2 ? seg[0] : "_all", targets)) return std::move(*refusal);
    return searchDocuments(request.body.view(), targets, store_, *options_.dialect);
  }
  if (auto answered = admin_.handle(request, seg, queryParams(request.query))) return std::move(*answered);
  if (seg.size() == 3 && seg[0][0] != '_' && (seg[1][0] != '_' || seg[1] == "_doc")) {
    if (get) return getDocument(request, seg[0], seg[1], seg[2]);
  }
  return json(404, errorBody(404, "resource_not_found_exception",
                             "no handler found for uri [" + request.path + "] and method [" + method + "]"));
}

HttpResponse Standin::bulk(HttpRequest& request, std::string index, std::string type) {
  const Dialect& dialect = *options_.dialect;
  BulkDefaults defaults{std::move(index), std::move(type), dialect.types == TypeRule::kRequired,
                        dialect.types == TypeRule::kRefused, dialect.itemsCarryType()};
  BulkRequest parsed;
  BulkOutcome outcome;
  LogEntry entry{};
  entry.bytes = static_cast<int64_t>(request.body.size());
  bool typed = false;
  if (parseBulk(request, defaults, parsed, outcome)) {
    for (const BulkAction& action : parsed.actions) typed = typed || !action.type.empty();
    auto refused = admin_.resolveBulk(parsed);  // aliases name their index; new names are created
    if (!refused && dialect.types != TypeRule::kRequired) resolveTypelessActions(parsed, store_);
    ItemFault fault;
    {
      std::lock_guard lock(mutex_);
      if (faults_.itemRequests > 0) {
        --faults_.itemRequests;
        fault = {faults_.itemStatus, faults_.itemCount};
      }
    }
    outcome = refused ? std::move(*refused)
                      : applyBulk(parsed, fault, store_, defaults.itemsCarryType,
                                  dialect.types == TypeRule::kDeprecated, admin_.checkDocuments(parsed));
    std::optional<ReplyFault> reply;
    {
      std::lock_guard lock(mutex_);
      if (faults_.reply.requests > 0) {
        --faults_.reply.requests;
        reply = faults_.reply;
      }
    }
    if (reply && !refused) outcome.body = faultyBulkReply(*reply, parsed);
    entry.items = static_cast<int64_t>(parsed.actions.size());
    entry.ids.reserve(parsed.actions.size());
    for (const BulkAction& action : parsed.actions) entry.ids.push_back(action.id);
  }
  entry.status = outcome.status;
  entry.failed = outcome.failedItems;
  {
    std::lock_guard lock(mutex_);
    ++bulkRequests_;
    bulkItems_ += entry.items;
    if (log_.size() < 10000) {
      log_.push_back(std::move(entry));
    } else {
      ++logDropped_;
    }
  }
  HttpResponse response = json(outcome.status, std::move(outcome.body));
  if (typed && dialect.types == TypeRule::kDeprecated) {
    response.headers.emplace_back("Warning", typesRemovalWarning(dialect));
  }
  return response;
}

HttpResponse Standin::getDocument(HttpRequest& request, const std::string& index, const std::string& type,
                                  const std::string& id) {
  (void)request;
  if (!store_.hasIndex(index)) return json(404, errorBody(404, "index_not_found_exception", "no such index"));
  std::string body = "{\"_index\":";
  appendJsonString(body, index);
  if (options_.dialect->itemsCarryType()) {
    body += ",\"_type\":";
    appendJsonString(body, type);
  }
  body += ",\"_id\":";
  appendJsonString(body, id);
  auto doc = store_.get(index, type, id);
  if (!doc) {
    body += ",\"found\":false}";
    return json(404, std::move(body));
  }
  body += ",\"_version\":";
  appendInt(body, doc->version);
  body += ",\"_seq_no\":";
  appendInt(body, doc->seqNo);
  body += ",\"_primary_term\":1,\"found\":true,\"_source\":";
  body += doc->source;
  body += '}';
  return json(200, std::move(body));
}

HttpResponse Standin::countedIds() {
  return json(200, "{\"count\":" + std::to_string(counting_->distinctIds()) + "}");
}

std::string Standin::rootBody() const {
  return suggest::standin::rootBody(*options_.dialect, std::string_view(options_.nodeId).substr(0, 7),
                                    options_.clusterName, clusterUuid_);
}

std::string Standin::nodesBody() const {
  const size_t total = 1 + options_.peers.size();
  std::string body = "{\"_nodes\":{\"total\":";
  appendInt(body, static_cast<int64_t>(total));
  body += ",\"successful\":";
  appendInt(body, static_cast<int64_t>(total));
  body += ",\"failed\":0},\"cluster_name\":";
  appendJsonString(body, options_.clusterName);
  body += ",\"nodes\":{";
  appendNode(body, options_.nodeId, options_.publishAddress,
             options_.bindAddress + ":" + std::to_string(server_ ? server_->port() : options_.port),
             *options_.dialect);
  for (const auto& [id, address] : options_.peers) {
    body += ',';
    appendNode(body, id, address, address, *options_.dialect);
  }
  body += "}}";
  return body;
}

std::string Standin::statsBody() {
  const int64_t docs = counting_ ? counting_->distinctIds() : store_.size();
  std::lock_guard lock(mutex_);
  std::string body = "{\"docs\":";
  appendInt(body, docs);
  body += ",\"bulk_requests\":";
  appendInt(body, bulkRequests_);
  body += ",\"bulk_items\":";
  appendInt(body, bulkItems_);
  body += ",\"requests\":";
  appendInt(body, requests_);
  body += ",\"log_dropped\":";
  appendInt(body, logDropped_);
  body += ",\"connections\":";
  appendInt(body, server_ ? static_cast<int64_t>(server_->openConnections()) : 0);
  body += ",\"paths\":{";
  bool first = true;
  for (const auto& [path, n] : pathCounts_) {
    if (!first) body += ',';
    first = false;
    appendJsonString(body, path);
    body += ':';
    appendInt(body, n);
  }
  body += "}}";
  return body;
}

std::string Standin::logBody() {
  std::lock_guard lock(mutex_);
  std::string body = "[";
  for (size_t i = 0; i < log_.size(); ++i) {
    const LogEntry& entry = log_[i];
    if (i > 0) body += ',';
    body += "{\"status\":";
    appendInt(body, entry.status);
    body += ",\"items\":";
    appendInt(body, entry.items);
    body += ",\"failed\":";
    appendInt(body, entry.failed);
    body += ",\"bytes\":";
    appendInt(body, entry.bytes);
    body += ",\"ids\":[";
    for (size_t j = 0; j < entry.ids.size(); ++j) {
      if (j > 0) body += ',';
      appendJsonString(body, entry.ids[j]);
    }
    body += "]}";
  }
  body += ']';
  return body;
}

HttpResponse Standin::handleControl(HttpRequest& request, std::string_view action) {
  const auto params = queryParams(request.query);
  const int64_t requests = intParam(params, "requests").value_or(1);
  auto status = intParam(params, "status");
  const bool statusValid = status && *status >= 100 && *status <= 599;

  if (action == "item-status") {
    if (!statusValid) return badControl("item-status needs status=100..599");
    std::lock_guard lock(mutex_);
    faults_.itemStatus = static_cast<int>(*status);
    faults_.itemRequests = requests;
    faults_.itemCount = intParam(params, "items").value_or(-1);
    return acknowledged();
  }
  if (action == "request-status") {
    if (!statusValid) return badControl("request-status needs status=100..599");
    std::lock_guard lock(mutex_);
    faults_.requestStatus = static_cast<int>(*status);
    faults_.requestRequests = requests;
    auto body = params.find("body");
    faults_.requestEmptyBody = body != params.end() && body->second == "empty";
    faults_.requestCutBody = body != params.end() && body->second == "cut";
    return acknowledged();
  }
  if (action == "reply-shape") {
    auto shape = params.find("shape");
    auto parsed = shape == params.end() ? std::nullopt : parseReplyShape(shape->second);
    if (!parsed) return badControl("reply-shape needs shape=empty|acknowledged|cut|bare");
    auto errors = params.find("errors");
    std::lock_guard lock(mutex_);
    faults_.reply = {*parsed, requests, intParam(params, "items").value_or(-1),
                     errors != params.end() && errors->second == "true",
                     statusValid ? static_cast<int>(*status) : 404};
    return acknowledged();
  }
  if (action == "close") {
    std::lock_guard lock(mutex_);
    faults_.closeRequests = requests;
    return acknowledged();
  }
  if (action == "delay") {
    auto ms = intParam(params, "ms");
    if (!ms || *ms < 0) return badControl("delay needs ms=M");
    std::lock_guard lock(mutex_);
    faults_.delayMs = *ms;
    faults_.delayRequests = requests;
    return acknowledged();
  }
  if (action == "hold") {
    // hold?seconds=S: every request that is not a control waits S seconds
    // from now without a byte of answer, its connection open; seconds=0
    // releases those waiting.
    auto seconds = params.find("seconds");
    char* end = nullptr;
    double value = seconds == params.end() ? -1 : std::strtod(seconds->second.c_str(), &end);
    if (seconds == params.end() || *end != '\0' || value < 0) return badControl("hold needs seconds=S");
    {
      std::lock_guard lock(mutex_);
      holdUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(value * 1000));
    }
    holdChanged_.notify_all();
    return acknowledged();
  }
  if (action == "down") {
    auto seconds = params.find("seconds");
    char* end = nullptr;
    double value = seconds == params.end() ? -1 : std::strtod(seconds->second.c_str(), &end);
    if (seconds == params.end() || *end != '\0' || value < 0) return badControl("down needs seconds=S");
    // Refuse new connections before this reply leaves, then cut the others.
    server_->stopListening(std::chrono::milliseconds(static_cast<int64_t>(value * 1000)));
    HttpResponse response = acknowledged();
    response.close = true;
    response.afterReply = [server = server_] { server->dropConnections(); };
    return response;
  }
  if (action == "dump") {
    HttpResponse response = json(200, store_.dump());
    response.contentType = "application/x-ndjson";
    return response;
  }
  if (action == "stats") return json(200, statsBody());
  if (action == "log") return json(200, logBody());
  if (action == "reset") {
    store_.clear();
    admin_.clear();
    std::lock_guard lock(mutex_);
    faults_ = FaultPlan{};
    holdUntil_ = {};
    holdChanged_.notify_all();
    requests_ = bulkRequests_ = bulkItems_ = logDropped_ = 0;
    pathCounts_.clear();
    log_.clear();
    return acknowledged();
  }
  return json(404, errorBody(404, "resource_not_found_exception",
                             "no stand-in control [" + std::string(action) + "]"));
}

}  // namespace suggest::standin
