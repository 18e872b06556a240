#include "index/es_client.h"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "index/es_errors.h"
#include "index/nodes_info.h"
#include "support/thread_start.h"

namespace suggest {
namespace {

constexpr const char* kClientName = "suggest-rebuild";
constexpr const char* kClientVersion = "1.0";

std::string makeUserAgent() {
  struct utsname name {};
  if (uname(&name) != 0) return fmt::format("{}/{}", kClientName, kClientVersion);
  return fmt::format("{}/{} ({} {})", kClientName, kClientVersion, name.sysname, name.machine);
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

bool isAuthRefusal(int status) { return status == 401 || status == 403; }

void appendQueryEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// key=value pairs joined by "&", keys in ascending order.
std::string encodeParams(const EsParams& params) {
  std::string out;
  for (const auto& [key, values] : params) {
    for (const std::string& value : values) {
      if (!out.empty()) out += '&';
      appendQueryEscaped(out, key);
      out += '=';
      appendQueryEscaped(out, value);
    }
  }
  return out;
}

}  // namespace

EsClient::EsClient(std::vector<CanonicalUrl> urls, EsClientOptions options)
    : urls_(std::move(urls)),
      options_(options),
      credentials_(options_.credentials ? options_.credentials : firstCredentials(urls_)),
      discoveryScheme_(discoveryScheme(urls_)),
      discoveredBy_(urlsNameTheirHosts(urls_) ? NodeAddressing::kByName : NodeAddressing::kByAddress),
      userAgent_(makeUserAgent()),
      transport_(options.http) {}

EsClient::~EsClient() {
  {
    std::lock_guard<std::mutex> lock(timerMu_);
    stopping_ = true;
  }
  timerCv_.notify_all();
  for (std::thread& t : timers_) t.join();
}

Result<std::shared_ptr<EsClient>> EsClient::connect(std::vector<std::string> urls, EsClientOptions options) {
  std::shared_ptr<EsClient> client(new EsClient(canonicalizeUrls(urls), options));
  if (!client->transport_.started().ok()) return client->transport_.started().error();
  if (Status s = client->probeStartup(options.startupDeadline); !s.ok()) return s.error();
  if (options.discovery) {
    if (Status s = client->discoverNodes(options.startupDeadline); !s.ok()) return s.error();
  } else {
    client->useConfiguredUrls();
  }
  client->checkNodes(options.startupDeadline, true);
  if (const std::string dead = client->deadNodes(); !dead.empty()) {
    if (!options.discovery) return noNodeAvailable(dead);
    // A configured URL answered the probe: the cluster is there, but what
    // its nodes publish is out of reach from here.
    return noNodeAvailable(dead +
                           "; the nodes that discovery found do not answer where a configured URL does "
                           "(SUGGEST_ES_DISCOVERY=off uses the configured URLs alone)");
  }
  if (Status s = client->startTimers(); !s.ok()) return s.error();  // the destructor stops those started
  return client;
}

void EsClient::useConfiguredUrls() {
  std::vector<std::pair<std::string, std::string>> configured;  // no node id: a URL as it is
  for (std::string& address : configuredNodeUrls(urls_)) configured.emplace_back(std::string(), std::move(address));
  replaceNodes(configured);
}

Status EsClient::probeStartup(std::chrono::milliseconds deadline) {
  const auto start = std::chrono::steady_clock::now();
  // The last failure of each URL, and the last of them all.
  std::vector<std::optional<Error>> failures(urls_.size());
  std::optional<Error> lastError;
  // The first answer of the last pass that asking again would not change.
  std::optional<Error> finalAnswer;
  for (;;) {
    finalAnswer.reset();
    bool everyAnswerFinal = true;
    for (size_t i = 0; i < urls_.size(); ++i) {
      const CanonicalUrl& url = urls_[i];
      HttpRequest request;
      request.method = "HEAD";
      request.url = url.address;
      request.credentials = credentials_ ? &*credentials_ : nullptr;
      request.deadline = deadline;
      HttpResponse reply;
      std::optional<Error> final;
      if (Status performed = transport_.perform(request, reply); !performed.ok()) {
        lastError = failures[i] = performed.error();
        if (reply.tlsFailure != TlsFailure::kNone) final = tlsFailureError(url, reply);
      } else if (isSuccess(reply.status)) {
        return Status::Ok();
      } else if (isAuthRefusal(reply.status) && (credentials_ || !options_.http.apiKey.empty())) {
        final = Error(fmt::format("elastic: {}: the credentials were refused: {}", url.address,
                                  refusalReason(url.address, reply.status, deadline)),
                      ErrorKind::kServer);
      }
      if (!final) {
        everyAnswerFinal = false;
      } else if (!finalAnswer) {
        finalAnswer = std::move(final);
      }
    }
    // A refused password or a certificate that does not verify stays so:
    // waiting out the deadline would only hide the reason.
    if (everyAnswerFinal && finalAnswer) return *finalAnswer;
    std::this_thread::sleep_for(options_.probePause);
    if (std::chrono::steady_clock::now() - start > deadline) break;
  }
  if (finalAnswer) return *finalAnswer;
  if (urls_.size() > 1) {
    // Every URL with its own reason, those that timed out too.
    std::vector<std::string> reasons;
    for (const auto& failure : failures) {
      if (failure) reasons.push_back(failure->text());
    }
    if (!reasons.empty()) return noNodeAvailable(fmt::format("health check timeout: {}", fmt::join(reasons, "; ")));
  }
  if (lastError && lastError->kind() == ErrorKind::kDeadline) return *lastError;
  if (lastError) return noNodeAvailable("health check timeout: " + lastError->text());
  return noNodeAvailable("health check timeout");
}

Error EsClient::tlsFailureError(const CanonicalUrl& url, const HttpResponse& reply) {
  const char* what = reply.tlsFailure == TlsFailure::kCertificate
                         ? "the certificate does not verify"
                         : "the server does not speak TLS (plain http behind an https:// URL?)";
  return Error(fmt::format("elastic: {}: {}: {}", url.address, what, reply.tlsFailureCause), ErrorKind::kTransport);
}

std::string EsClient::refusalReason(const std::string& url, int headStatus, std::chrono::milliseconds deadline) {
  // A HEAD reply has no body: the same request as GET brings the reason.
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = ownHeaders("");
  request.credentials = credentials_ ? &*credentials_ : nullptr;
  request.deadline = deadline;
  auto reply = transport_.perform(request);
  if (!reply.ok()) return reply.error().text();
  const ServerError refusal = isSuccess(reply->status) ? ServerError{headStatus, std::nullopt}
                                                       : decodeServerError(reply->status, reply->body);
  // "elastic: " leads every ServerError; the phrase before it says it once.
  constexpr std::string_view kPrefix = "elastic: ";
  std::string reason = refusal.text();
  if (std::string_view(reason).starts_with(kPrefix)) reason.erase(0, kPrefix.size());
  return reason;
}

Status EsClient::discoverNodes(std::chrono::milliseconds deadline) {
  std::vector<std::string> targets;
  auto addTarget = [&targets](const std::string& url) {
    if (std::find(targets.begin(), targets.end(), url) == targets.end()) targets.push_back(url);
  };
  for (const CanonicalUrl& url : urls_) addTarget(url.address);
  for (const auto& node : snapshot()) {
    if (!node->dead.load()) addTarget(node->url);
  }

  std::vector<HttpRequest> requests;
  for (const std::string& target : targets) {
    HttpRequest request;
    request.method = "GET";
    request.url = target + "/_nodes/http";
    request.headers = ownHeaders("");
    request.credentials = credentials_ ? &*credentials_ : nullptr;
    requests.push_back(std::move(request));
  }

  // Every answer is read whatever its status; the first that names a node wins.
  std::vector<std::pair<std::string, std::string>> found;
  auto accept = [&](const HttpResponse& reply) {
    auto decoded = decodeNodesInfo(reply.body);
    if (!decoded.ok()) return false;
    for (const DiscoveredNode& node : decoded.value()) {
      if (node.publishAddress.empty()) continue;
      if (auto url = nodeUrlFromPublishAddress(node.publishAddress, discoveryScheme_, discoveredBy_)) {
        found.emplace_back(node.id, std::move(*url));
      }
    }
    return !found.empty();
  };
  auto first = transport_.performFirst(requests, deadline, accept);
  if (!first.ok()) return first.error();
  replaceNodes(found);
  return Status::Ok();
}

void EsClient::replaceNodes(const std::vector<std::pair<std::string, std::string>>& discovered) {
  std::lock_guard<std::mutex> lock(nodesMu_);
  NodeList next;
  next.reserve(discovered.size());
  for (const auto& node : discovered) {
    const std::string& id = node.first;
    const std::string& url = node.second;
    auto kept = std::find_if(nodes_.begin(), nodes_.end(),
                             [&](const std::shared_ptr<NodeConn>& n) { return n->id == id && n->url == url; });
    next.push_back(kept != nodes_.end() ? *kept : std::make_shared<NodeConn>(id, url));
  }
  nodes_ = std::move(next);
  rotation_ = -1;
}

EsClient::NodeList EsClient::snapshot() const {
  std::lock_guard<std::mutex> lock(nodesMu_);
  return nodes_;
}

std::vector<NodeState> EsClient::nodes() const {
  std::vector<NodeState> out;
  for (const auto& node : snapshot()) out.push_back(NodeState{node->id, node->url, node->dead.load()});
  return out;
}

void EsClient::checkNodes(std::chrono::milliseconds deadline, bool /*force*/) {
  // Health checks are always enabled here, so a forced check is no different.
  for (const auto& node : snapshot()) {
    HttpRequest request;
    request.method = "HEAD";
    request.url = node->url;
    request.headers = ownHeaders("");
    request.credentials = credentials_ ? &*credentials_ : nullptr;
    request.deadline = deadline;
    auto reply = transport_.perform(request);
    const bool dead = !reply.ok() || !isSuccess(reply->status);
    if (dead) {
      node->noteFailure(!reply.ok() ? reply.error().text()
                                    : fmt::format("Head \"{}\": status {} {}", node->url, reply->status,
                                                  httpReasonPhrase(reply->status)));
    }
    node->dead.store(dead);
  }
}

std::string EsClient::deadNodes() const {
  std::vector<std::string> failed;
  for (const auto& node : snapshot()) {
    if (!node->dead.load()) return std::string();
    const std::string why = node->lastFailure();
    failed.push_back(why.empty() ? node->describe() : fmt::format("{} ({})", node->describe(), why));
  }
  if (failed.empty()) return "no active connection found";
  return fmt::format("no active connection found: {}", fmt::join(failed, "; "));
}

Status EsClient::anyNodeAlive() const {
  const std::string dead = deadNodes();
  if (dead.empty()) return Status::Ok();
  return noNodeAvailable(dead);
}

Result<std::shared_ptr<NodeConn>> EsClient::pickNode() {
  std::lock_guard<std::mutex> lock(nodesMu_);
  const long count = static_cast<long>(nodes_.size());
  for (long i = 0; i < count; ++i) {
    rotation_ = rotation_ + 1 >= count ? 0 : rotation_ + 1;
    if (!nodes_[rotation_]->dead.load()) return nodes_[rotation_];
  }
  return noNodeAvailable("no available connection");
}

std::vector<std::string> EsClient::ownHeaders(std::string_view contentType, bool gzipped) const {
  std::vector<std::string> headers = {
      "User-Agent: " + userAgent_,
      "Accept: application/json",
      "Content-Type: " + std::string(contentType.empty() ? "application/json" : contentType),
  };
  if (gzipped) headers.emplace_back("Content-Encoding: gzip");
  return headers;
}

Result<EsReply> EsClient::sendRequest(std::string_view method, std::string_view path, const EsParams& params,
                                      const EsBody& body, std::string_view contentType) {
  EsReply reply;
  if (Status s = sendRequest(method, path, params, body, contentType, reply); !s.ok()) return s;
  return reply;
}

Status EsClient::sendRequest(std::string_view method, std::string_view path, const EsParams& params,
                             const EsBody& body, std::string_view contentType, EsReply& reply) {
  std::string requestPath(path);
  if (!params.empty()) requestPath += "?" + encodeParams(params);
  if (requestPath.empty() || requestPath.front() != '/') {
    return Error(fmt::format("elastic: malformed request path \"{}\"", requestPath));
  }

  auto picked = pickNode();
  if (!picked.ok()) {
    // Give a later call the chance of a revived node.
    checkNodes(options_.healthCheckDeadline, false);
    return picked.error();
  }
  NodeConn& node = *picked.value();

  HttpRequest request;
  request.method = std::string(method);
  request.url = node.url + requestPath;
  request.headers = ownHeaders(body.kind == EsBody::Kind::kJson ? std::string_view() : contentType, body.gzipped);
  request.credentials = credentials_ ? &*credentials_ : nullptr;
  if (!body.parts.empty()) {
    request.bodyParts.assign(body.parts.begin(), body.parts.end());
  } else if (body.kind != EsBody::Kind::kNone) {
    request.body = body.data;
  }

  // The reply's buffers are read into, and handed back whatever the outcome.
  HttpResponse http;
  http.headers = std::move(reply.headers);
  http.body = std::move(reply.body);
  const Status performed = transport_.perform(request, http);
  reply.status = http.status;
  reply.headers = std::move(http.headers);
  reply.body = std::move(http.body);
  if (!performed.ok()) {
    // A node that did not answer in time is as good as gone until a health
    // check hears from it again.
    const ErrorKind kind = performed.error().kind();
    if (kind == ErrorKind::kTransport || kind == ErrorKind::kDeadline) {
      node.noteFailure(performed.error().text());
      node.dead.store(true);
    }
    return performed;
  }
  warnings_.note(reply.headers);
  if (!isSuccess(reply.status)) {
    // An error body that broke off holds no error object: the status alone.
    if (http.bodyError) return ServerError{reply.status, std::nullopt}.toError();
    return decodeServerError(reply.status, reply.body).toError();
  }
  node.dead.store(false);
  if (http.bodyError) return *http.bodyError;
  return Status::Ok();
}

Status EsClient::startTimers() {
  const struct {
    const char* what;
    std::chrono::milliseconds interval;
    void (EsClient::*task)();
  } timers[] = {{"the node discovery timer", options_.discoveryInterval, &EsClient::periodicDiscovery},
                {"the health check timer", options_.healthCheckInterval, &EsClient::periodicHealthCheck}};
  timers_.reserve(std::size(timers));
  for (const auto& timer : timers) {
    // With discovery off the node list is the configured URLs, for good.
    if (timer.task == &EsClient::periodicDiscovery && !options_.discovery) continue;
    std::thread thread;
    Status started = startThread(timer.what, thread, [this, timer] { runEvery(timer.interval, timer.task); });
    if (!started.ok()) return started;
    timers_.push_back(std::move(thread));
  }
  return Status::Ok();
}

void EsClient::runEvery(std::chrono::milliseconds interval, void (EsClient::*task)()) {
  // A fixed rate; runs that overlap a tick let it pass.
  auto next = std::chrono::steady_clock::now() + interval;
  std::unique_lock<std::mutex> lock(timerMu_);
  for (;;) {
    if (timerCv_.wait_until(lock, next, [this] { return stopping_; })) return;
    lock.unlock();
    (this->*task)();
    lock.lock();
    const auto now = std::chrono::steady_clock::now();
    do next += interval; while (next <= now);
  }
}

// A failed periodic discovery leaves the node list as it was.
void EsClient::periodicDiscovery() { (void)discoverNodes(options_.discoveryDeadline); }

void EsClient::periodicHealthCheck() { checkNodes(options_.healthCheckDeadline, false); }

}  // namespace suggest
