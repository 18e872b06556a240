#include "preflight/cluster_check.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <functional>
#include <utility>

#include "index/action_target.h"
#include "index/cluster_dialect.h"
#include "index/es_url.h"
#include "index/http_transport.h"
#include "index/nodes_info.h"

namespace suggest {
namespace {

// What a refusal means, for the credentials the request carried.
std::string refusal(int status, std::string_view credentials) {
  if (status == 401) {
    return credentials.empty() ? "the cluster wants credentials (401)"
                               : fmt::format("the cluster refused the {} (401)", credentials);
  }
  if (status == 403) return "the credentials may not read the cluster (403)";
  return fmt::format("status {}", status);
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// The indices an alias reply names: {"<index>":{"aliases":{...}}, ...}.
std::vector<std::string> aliasIndices(const std::string& body) {
  std::vector<std::string> indices;
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  if (parser.parse(body).get(object) != simdjson::SUCCESS) return indices;
  for (auto field : object) indices.emplace_back(field.key);
  return indices;
}

// The nodes a run's discovery takes from the reply of GET /_nodes/http, and
// HEAD / on each, as the run's first health check sends it: a run stops when
// none answers and leaves out those that do not.
CheckLine nodesLine(const Result<HttpResponse>& reply, const std::string& address, const std::string& scheme,
                    std::string_view credentials,
                    const std::function<Result<HttpResponse>(const std::string&)>& head) {
  const std::string name = "cluster nodes";
  if (!reply.ok()) return CheckLine::fail(name, reply.error().text());
  // Like the run, read the body whatever the status: a node list counts.
  std::vector<std::pair<std::string, std::string>> nodes;  // id, URL
  if (auto decoded = decodeNodesInfo(reply->body); decoded.ok()) {
    for (const DiscoveredNode& node : *decoded) {
      if (auto nodeUrl = nodeUrlFromPublishAddress(node.publishAddress, scheme)) nodes.emplace_back(node.id, *nodeUrl);
    }
  }
  if (nodes.empty()) {
    if (!isSuccess(reply->status)) {
      return CheckLine::fail(name, fmt::format("GET {}/_nodes/http: {}", address, refusal(reply->status, credentials)));
    }
    return CheckLine::fail(name, fmt::format("GET {}/_nodes/http names no node with an HTTP address", address));
  }
  std::vector<std::string> answering, silent;
  for (const auto& [id, nodeUrl] : nodes) {
    auto answer = head(nodeUrl);
    if (answer.ok() && isSuccess(answer->status)) {
      answering.push_back(fmt::format("{} at {}", id, nodeUrl));
    } else {
      silent.push_back(fmt::format("{} at {} ({})", id, nodeUrl,
                                   answer.ok() ? "HEAD: " + refusal(answer->status, credentials) : answer.error().text()));
    }
  }
  if (answering.empty()) {
    return CheckLine::fail(name, fmt::format("no node answers: {}", fmt::join(silent, "; ")));
  }
  if (!silent.empty()) {
    return CheckLine::warn(name, fmt::format("{} of {} nodes answer; a run leaves out {}", answering.size(),
                                             nodes.size(), fmt::join(silent, "; ")));
  }
  return CheckLine::pass(name, fmt::format("{}", fmt::join(answering, ", ")));
}

}  // namespace

std::vector<CheckLine> checkCluster(const ClusterAccess& access, std::chrono::milliseconds deadline) {
  auto url = canonicalizeUrl(access.url);
  if (!url) {
    return {CheckLine::fail("cluster", "SUGGEST_ES_URL is not an http or https URL"),
            CheckLine::fail("cluster nodes", "not checked: no cluster"),
            CheckLine::fail("index name", "not checked: no cluster")};
  }
  HttpTransportOptions options;
  options.connectTimeout = std::chrono::duration_cast<std::chrono::seconds>(deadline);
  options.caFile = access.caFile;
  options.apiKey = access.apiKey;
  HttpTransport transport(options);
  if (!transport.started().ok()) {
    return {CheckLine::fail("cluster", transport.started().error().text()),
            CheckLine::fail("index name", "not checked: no cluster")};
  }
  const std::string_view credentials = !access.apiKey.empty() ? "API key" : url->credentials ? "credentials" : "";
  // To a node's URL (discovered nodes too), with the credentials a run sends.
  auto sendTo = [&](const char* method, const std::string& target) {
    HttpRequest request;
    request.method = method;
    request.url = target;
    request.credentials = url->credentials ? &*url->credentials : nullptr;
    request.deadline = deadline;
    return transport.perform(request);
  };
  auto send = [&](const char* method, const std::string& path) { return sendTo(method, url->address + path); };

  auto root = send("GET", "/");
  std::string problem;
  Result<ClusterDialect> dialect = Error("no reply");
  if (!root.ok()) {
    problem = root.error().text();
  } else if (root->status < 200 || root->status > 299) {
    problem = fmt::format("GET {}/: {}", url->address, refusal(root->status, credentials));
  } else if (dialect = decodeClusterDialect(root->body); !dialect.ok()) {
    problem = fmt::format("GET {}/: {}", url->address, dialect.error().text());
  }
  if (!problem.empty()) {
    return {CheckLine::fail("cluster", problem), CheckLine::fail("cluster nodes", "not checked: no cluster"),
            CheckLine::fail("index name", "not checked: no cluster")};
  }
  std::vector<CheckLine> lines = {
      CheckLine::pass("cluster", fmt::format("{} {} at {}{}", productName(dialect->product), dialect->version, url->address,
                                             url->scheme == "https" ? ", certificate verified" : ""))};
  lines.push_back(nodesLine(send("GET", "/_nodes/http"), url->address, discoveryScheme({*url}), credentials,
                            [&](const std::string& node) { return sendTo("HEAD", node); }));

  const std::string name(kSuggestIndex);
  auto alias = send("GET", "/_alias/" + name);
  if (!alias.ok()) {
    lines.push_back(CheckLine::fail("index name", alias.error().text()));
  } else if (alias->status == 200) {
    std::vector<std::string> indices = aliasIndices(alias->body);
    lines.push_back(CheckLine::pass("index name", fmt::format("{} is an alias of {}", name, fmt::join(indices, ", "))));
  } else if (alias->status != 404) {
    lines.push_back(CheckLine::fail(
        "index name", fmt::format("GET /_alias/{}: {}", name, refusal(alias->status, credentials))));
  } else if (auto head = send("HEAD", "/" + name); !head.ok()) {
    lines.push_back(CheckLine::fail("index name", head.error().text()));
  } else if (head->status == 200) {
    lines.push_back(CheckLine::pass("index name", name + " is an index"));
  } else if (head->status == 404) {
    lines.push_back(CheckLine::pass("index name", name + " does not exist yet: the first run creates it"));
  } else {
    lines.push_back(CheckLine::fail(
        "index name", fmt::format("HEAD /{}: {}", name, refusal(head->status, credentials))));
  }
  return lines;
}

}  // namespace suggest
