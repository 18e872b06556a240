#include "index/cluster_dialect.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <charconv>

#include "index/es_client.h"

namespace suggest {
namespace {

constexpr std::string_view kAuto = "auto";
constexpr std::string_view kNone = "none";
constexpr std::string_view kSettingName = "SUGGEST_ES_MAPPING_TYPE";

Error decodeError(std::string_view what) {
  return Error("decode cluster root: " + std::string(what), ErrorKind::kParse);
}

// The leading whole number of "8.15.0", "7.10.2-SNAPSHOT" and the like.
std::optional<int> majorOf(std::string_view number) {
  int major = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), major);
  if (ec != std::errc() || end == number.data() || major < 0) return std::nullopt;
  if (end != number.data() + number.size() && *end != '.' && *end != '-') return std::nullopt;
  return major;
}

std::string describeTarget(const ClusterDialect& dialect) {
  return dialect.typed() ? "documents written with the mapping type " + dialect.mappingType
                         : std::string("documents written without a mapping type");
}

}  // namespace

std::string_view productName(ClusterDialect::Product product) {
  switch (product) {
    case ClusterDialect::Product::kElasticsearch: return "Elasticsearch";
    case ClusterDialect::Product::kOpenSearch: return "OpenSearch";
    case ClusterDialect::Product::kUnknown: break;
  }
  return "an unknown cluster";
}

Result<ClusterDialect> decodeClusterDialect(std::string_view body) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto e = parser.parse(body.data(), body.size()).get(root); e != simdjson::SUCCESS) {
    return decodeError(simdjson::error_message(e));
  }
  simdjson::dom::object version;
  if (root.at_key("version").get_object().get(version) != simdjson::SUCCESS) {
    return decodeError("no \"version\" object");
  }
  std::string_view number;
  if (version.at_key("number").get_string().get(number) != simdjson::SUCCESS) {
    return decodeError("no \"version.number\" text");
  }
  const std::optional<int> major = majorOf(number);
  if (!major) return decodeError(fmt::format("\"version.number\" is \"{}\", not a version", number));

  // OpenSearch names itself in "distribution"; Elasticsearch has none.
  ClusterDialect dialect;
  std::string_view distribution;
  const bool named = version.at_key("distribution").get_string().get(distribution) == simdjson::SUCCESS;
  dialect.product = named && distribution == "opensearch" ? ClusterDialect::Product::kOpenSearch
                                                         : ClusterDialect::Product::kElasticsearch;
  dialect.major = *major;
  dialect.version = std::string(number);
  // Types are required up to 6.x, deprecated in 7.x and gone from 8.x and
  // OpenSearch 2.x; typeless writes work from 7.x and OpenSearch 1.x on.
  const bool typeless = dialect.product == ClusterDialect::Product::kOpenSearch || dialect.major >= 7;
  dialect.mappingType = typeless ? std::string() : std::string(kSuggestType);
  return dialect;
}

Result<ClusterDialect> readClusterDialect(EsClient& client) {
  auto reply = client.sendRequest("GET", "/", {}, EsBody::none(), "");
  if (!reply.ok()) return reply.error();
  return decodeClusterDialect(reply->body);
}

DialectChoice chooseClusterDialect(const Result<ClusterDialect>& detected, std::string_view mappingTypeSetting) {
  DialectChoice choice;
  std::string found;
  if (detected.ok()) {
    choice.dialect = detected.value();
    found = fmt::format("{} {}", productName(choice.dialect.product), choice.dialect.version);
  } else {
    // Nothing known: the form that 6.x wants, as before detection existed.
    found = fmt::format("the version could not be read ({})", detected.error().text());
  }
  const bool overridden = !mappingTypeSetting.empty() && mappingTypeSetting != kAuto;
  if (overridden) {
    choice.dialect.mappingType = mappingTypeSetting == kNone ? std::string() : std::string(mappingTypeSetting);
  }
  choice.logLine = fmt::format("cluster: {}, {}{}", found, describeTarget(choice.dialect),
                               overridden ? fmt::format(" as {} sets it", kSettingName) : std::string());
  return choice;
}

}  // namespace suggest
