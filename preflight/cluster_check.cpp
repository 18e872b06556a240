#include "preflight/cluster_check.h"

#include <fmt/format.h>
#include <simdjson.h>

#include "index/action_target.h"
#include "index/cluster_dialect.h"
#include "index/es_url.h"
#include "index/http_transport.h"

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

// The indices an alias reply names: {"<index>":{"aliases":{...}}, ...}.
std::vector<std::string> aliasIndices(const std::string& body) {
  std::vector<std::string> indices;
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  if (parser.parse(body).get(object) != simdjson::SUCCESS) return indices;
  for (auto field : object) indices.emplace_back(field.key);
  return indices;
}

}  // namespace

std::vector<CheckLine> checkCluster(const ClusterAccess& access, std::chrono::milliseconds deadline) {
  auto url = canonicalizeUrl(access.url);
  if (!url) {
    return {CheckLine::fail("cluster", "SUGGEST_ES_URL is not an http or https URL"),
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
  auto send = [&](const char* method, const std::string& path) {
    HttpRequest request;
    request.method = method;
    request.url = url->address + path;
    request.credentials = url->credentials ? &*url->credentials : nullptr;
    request.deadline = deadline;
    return transport.perform(request);
  };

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
    return {CheckLine::fail("cluster", problem), CheckLine::fail("index name", "not checked: no cluster")};
  }
  std::vector<CheckLine> lines = {
      CheckLine::pass("cluster", fmt::format("{} {} at {}{}", productName(dialect->product), dialect->version, url->address,
                                             url->scheme == "https" ? ", certificate verified" : ""))};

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
