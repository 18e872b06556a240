#include "preflight/cluster_check.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <functional>
#include <optional>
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

// A detail of "cluster nodes": with the discovery setting given, it names it.
std::string nodesDetail(const ClusterAccess& access, const std::string& detail) {
  if (!access.discoveryGiven) return detail;
  return fmt::format("discovery {}: {}", access.discovery ? "on" : "off", detail);
}

// HEAD / on each node as a run's first health check sends it: a run stops
// when none answers and leaves out those that do not. Each node is an id
// (empty for a configured URL) and a URL.
CheckLine headEveryNode(const ClusterAccess& access, const std::vector<std::pair<std::string, std::string>>& nodes,
                        std::string_view credentials, const std::string& noneHint,
                        const std::function<Result<HttpResponse>(const std::string&)>& head) {
  const std::string name = "cluster nodes";
  std::vector<std::string> answering, silent;
  for (const auto& [id, nodeUrl] : nodes) {
    const std::string who = id.empty() ? nodeUrl : fmt::format("{} at {}", id, nodeUrl);
    auto answer = head(nodeUrl);
    if (answer.ok() && isSuccess(answer->status)) {
      answering.push_back(who);
    } else {
      silent.push_back(fmt::format("{} ({})", who,
                                   answer.ok() ? "HEAD: " + refusal(answer->status, credentials) : answer.error().text()));
    }
  }
  if (answering.empty()) {
    return CheckLine::fail(name, nodesDetail(access, fmt::format("no node answers: {}{}", fmt::join(silent, "; "),
                                                                 noneHint)));
  }
  if (!silent.empty()) {
    return CheckLine::warn(name, nodesDetail(access, fmt::format("{} of {} nodes answer; a run leaves out {}",
                                                                 answering.size(), nodes.size(),
                                                                 fmt::join(silent, "; "))));
  }
  return CheckLine::pass(name, nodesDetail(access, fmt::format("{}", fmt::join(answering, ", "))));
}

// The nodes a run's discovery takes from the reply of GET /_nodes/http, and
// HEAD / on each.
CheckLine discoveredNodesLine(const ClusterAccess& access, const Result<HttpResponse>& reply, const std::string& address,
                              const std::string& scheme, NodeAddressing addressing, std::string_view credentials,
                              const std::function<Result<HttpResponse>(const std::string&)>& head) {
  const std::string name = "cluster nodes";
  if (!reply.ok()) return CheckLine::fail(name, nodesDetail(access, reply.error().text()));
  // Like the run, read the body whatever the status: a node list counts.
  std::vector<std::pair<std::string, std::string>> nodes;  // id, URL
  if (auto decoded = decodeNodesInfo(reply->body); decoded.ok()) {
    for (const DiscoveredNode& node : *decoded) {
      if (auto nodeUrl = nodeUrlFromPublishAddress(node.publishAddress, scheme, addressing)) {
        nodes.emplace_back(node.id, *nodeUrl);
      }
    }
  }
  if (nodes.empty()) {
    if (!isSuccess(reply->status)) {
      return CheckLine::fail(name, nodesDetail(access, fmt::format("GET {}/_nodes/http: {}", address,
                                                                   refusal(reply->status, credentials))));
    }
    return CheckLine::fail(name,
                           nodesDetail(access, fmt::format("GET {}/_nodes/http names no node with an HTTP address", address)));
  }
  // The configured URL answered GET /: what the nodes publish is out of
  // reach from here, as behind a load balancer or a cloud service.
  return headEveryNode(access, nodes, credentials,
                       "; a configured URL answers where the nodes it names do not "
                       "(SUGGEST_ES_DISCOVERY=off uses the configured URLs alone)",
                       head);
}

}  // namespace

std::vector<CheckLine> checkCluster(const ClusterAccess& access, std::chrono::milliseconds deadline) {
  std::vector<CanonicalUrl> urls;
  for (const std::string& raw : access.urls) {
    auto url = canonicalizeUrl(raw);
    if (!url) {
      return {CheckLine::fail("cluster", "SUGGEST_ES_URL is not an http or https URL"),
              CheckLine::fail("cluster nodes", "not checked: no cluster"),
              CheckLine::fail("index name", "not checked: no cluster")};
    }
    urls.push_back(std::move(*url));
  }
  if (urls.empty()) urls = canonicalizeUrls({});
  HttpTransportOptions options;
  options.connectTimeout = std::chrono::duration_cast<std::chrono::seconds>(deadline);
  options.caFile = access.caFile;
  options.apiKey = access.apiKey;
  HttpTransport transport(options);
  if (!transport.started().ok()) {
    return {CheckLine::fail("cluster", transport.started().error().text()),
            CheckLine::fail("cluster nodes", "not checked: no cluster"),
            CheckLine::fail("index name", "not checked: no cluster")};
  }
  const std::optional<BasicCredentials> basic = access.credentials ? access.credentials : firstCredentials(urls);
  const std::string_view credentials = !access.apiKey.empty() ? "API key" : basic ? "credentials" : "";
  // To a node's URL (discovered nodes too), with the credentials a run sends.
  auto sendTo = [&](const char* method, const std::string& target) {
    HttpRequest request;
    request.method = method;
    request.url = target;
    request.credentials = basic ? &*basic : nullptr;
    request.deadline = deadline;
    return transport.perform(request);
  };

  // GET / on every configured URL; the first that answers is asked the rest.
  const CanonicalUrl* answering = nullptr;
  Result<ClusterDialect> dialect = Error("no reply");
  std::vector<std::string> answered, problems;
  for (const CanonicalUrl& url : urls) {
    auto root = sendTo("GET", url.address + "/");
    std::string problem;
    Result<ClusterDialect> found = Error("no reply");
    if (!root.ok()) {
      problem = root.error().text();
    } else if (root->status < 200 || root->status > 299) {
      problem = fmt::format("GET {}/: {}", url.address, refusal(root->status, credentials));
    } else if (found = decodeClusterDialect(root->body); !found.ok()) {
      problem = fmt::format("GET {}/: {}", url.address, found.error().text());
    }
    if (!problem.empty()) {
      problems.push_back(urls.size() == 1 ? problem : fmt::format("{} ({})", url.address, problem));
      continue;
    }
    answered.push_back(url.address);
    if (!answering) {
      answering = &url;
      dialect = std::move(found);
    }
  }
  if (!answering) {
    return {CheckLine::fail("cluster", fmt::format("{}", fmt::join(problems, "; "))),
            CheckLine::fail("cluster nodes", "not checked: no cluster"),
            CheckLine::fail("index name", "not checked: no cluster")};
  }
  const CanonicalUrl& url = *answering;
  const std::string found = fmt::format("{} {} at {}{}", productName(dialect->product), dialect->version,
                                        fmt::join(answered, ", "), url.scheme == "https" ? ", certificate verified" : "");
  std::vector<CheckLine> lines;
  if (problems.empty()) {
    lines.push_back(CheckLine::pass("cluster", found));
  } else {
    lines.push_back(CheckLine::warn("cluster", fmt::format("{}; a run goes on without {}", found,
                                                           fmt::join(problems, "; "))));
  }
  auto headOf = [&](const std::string& node) { return sendTo("HEAD", node); };
  if (access.discovery) {
    const NodeAddressing addressing = urlsNameTheirHosts(urls) ? NodeAddressing::kByName : NodeAddressing::kByAddress;
    lines.push_back(discoveredNodesLine(access, sendTo("GET", url.address + "/_nodes/http"), url.address,
                                        discoveryScheme(urls), addressing, credentials, headOf));
  } else {
    std::vector<std::pair<std::string, std::string>> configured;  // no node id: a URL as it is
    for (std::string& address : configuredNodeUrls(urls)) configured.emplace_back(std::string(), std::move(address));
    lines.push_back(headEveryNode(access, configured, credentials, "", headOf));
  }

  auto send = [&](const char* method, const std::string& path) { return sendTo(method, url.address + path); };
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
