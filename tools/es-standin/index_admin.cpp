#include "tools/es-standin/index_admin.h"

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "tools/es-standin/es_error.h"
#include "tools/es-standin/index_text.h"
#include "tools/es-standin/json_text.h"

namespace suggest::standin {
namespace {

// Settings that an open index does not let change.
const std::set<std::string_view> kStaticSettings = {"index.number_of_shards", "index.routing_partition_size",
                                                    "index.codec", "index.uuid", "index.creation_date"};

HttpResponse reply(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

HttpResponse acknowledged() { return reply(200, "{\"acknowledged\":true}"); }

HttpResponse refuse(int status, std::string_view type, std::string_view reason) {
  return reply(status, errorBody(status, type, reason));
}

HttpResponse noSuchIndex(std::string_view name) {
  return refuse(404, "index_not_found_exception", "no such index [" + std::string(name) + "]");
}

HttpResponse matchesAlias(std::string_view name) {
  return refuse(400, "illegal_argument_exception",
                "The provided expression [" + std::string(name) +
                    "] matches an alias, specify the corresponding concrete indices instead.");
}

std::string randomUuid() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string id(22, 'A');
  for (char& c : id) c = kAlphabet[random() & 63];
  return id;
}

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string shardsBody(int64_t total, int64_t successful) {
  std::string body = "{\"_shards\":{\"total\":";
  appendInt(body, total);
  body += ",\"successful\":";
  appendInt(body, successful);
  body += ",\"failed\":0}}";
  return body;
}

int statusRank(std::string_view status) { return status == "green" ? 0 : status == "yellow" ? 1 : 2; }

std::string flatSettingsBody(const std::map<std::string, std::string>& settings) {
  std::string body = "{";
  for (const auto& [key, value] : settings) {
    if (body.size() > 1) body += ',';
    appendJsonString(body, key);
    body += ':' + value;
  }
  body += '}';
  return body;
}

}  // namespace

IndexAdmin::IndexAdmin(DocumentStore& store, IndexAdminOptions options)
    : store_(store), options_(std::move(options)) {}

void IndexAdmin::clear() {
  std::lock_guard lock(mutex_);
  indices_.clear();
}

std::optional<HttpResponse> IndexAdmin::handle(const HttpRequest& request, const std::vector<std::string>& seg,
                                               const std::map<std::string, std::string>& params) {
  const std::string& method = request.method;
  const bool read = method == "GET" || method == "HEAD";
  auto flag = [&](const char* name) {
    auto it = params.find(name);
    return it != params.end() && (it->second.empty() || it->second == "true");
  };
  if (seg.empty()) return std::nullopt;
  const std::string& first = seg[0];
  if (seg.size() == 1 && first == "_aliases" && method == "POST") return updateAliases(request);
  if ((first == "_alias" || first == "_aliases") && seg.size() <= 2 && read) {
    return getAliases("*", seg.size() == 2 ? seg[1] : "*", method == "HEAD", seg.size() == 2);
  }
  if (seg.size() >= 2 && seg.size() <= 3 && (seg[1] == "_alias" || seg[1] == "_aliases") && read) {
    return getAliases(first, seg.size() == 3 ? seg[2] : "*", method == "HEAD", seg.size() == 3);
  }
  if (first == "_cluster" && seg.size() >= 2 && seg.size() <= 3 && seg[1] == "health" && read) {
    return health(seg.size() == 3 ? seg[2] : "*", params);
  }
  if (first == "_cat" && seg.size() >= 2 && seg.size() <= 3 && seg[1] == "indices" && read) {
    return catIndices(seg.size() == 3 ? seg[2] : "*", params);
  }
  const bool global = first[0] == '_';
  const std::string target = global ? "*" : first;
  const std::string& action = global ? first : (seg.size() >= 2 ? seg[1] : std::string());
  if ((global && seg.size() == 1) || (!global && seg.size() == 2)) {
    if (action == "_refresh" && (method == "POST" || read)) return refresh(target);
    if (action == "_count" && (method == "POST" || read)) return count(target);
    if (action == "_settings" && read) return getSettings(target, flag("flat_settings"));
    if (action == "_settings" && method == "PUT") return putSettings(request, target);
  }
  // GET and PUT /<index>/_mapping; 6.x also names the type, after _mapping
  // or before it.
  const bool putting = method == "PUT" || method == "POST";
  if (seg.size() == 1 && first == "_mapping" && read) return getMappings("*");
  if (!global && seg.size() >= 2 && seg.size() <= 3 && seg[1] == "_mapping") {
    if (read) return getMappings(first);
    if (putting) return putMapping(request, first, seg.size() == 3 ? seg[2] : std::string(), params);
  }
  if (!global && seg.size() == 3 && seg[2] == "_mapping" && putting) return putMapping(request, first, seg[1], params);
  if (!global && seg.size() == 1) {
    if (method == "PUT") return createIndex(request, first, params);
    if (read) return getIndices(first, method == "HEAD", flag("flat_settings"));
    if (method == "DELETE") return deleteIndices(first, params);
  }
  return std::nullopt;
}

std::optional<HttpResponse> IndexAdmin::searchTargets(const std::string& expression,
                                                      std::vector<SearchTarget>& out) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (auto refusal = resolve(expression, names)) return refusal;
  for (const std::string& name : names) {
    const Index& index = indices_.at(name);
    out.push_back({name, index.mappings, index.settings});
  }
  return std::nullopt;
}

std::vector<std::string> IndexAdmin::aliasTargets(std::string_view alias) const {
  std::vector<std::string> targets;
  for (const auto& [name, index] : indices_) {
    if (index.aliases.count(std::string(alias)) != 0) targets.push_back(name);
  }
  return targets;
}

bool IndexAdmin::isAlias(std::string_view name) const { return !aliasTargets(name).empty(); }

IndexAdmin::Refusal IndexAdmin::resolve(const std::string& expression, std::vector<std::string>& out) const {
  std::set<std::string> found;
  for (const std::string& part : splitList(expression)) {
    if (part == "_all" || part.find('*') != std::string::npos) {
      for (const auto& [name, index] : indices_) {
        if (globMatch(part, name)) found.insert(name);
        for (const std::string& alias : index.aliases) {
          if (globMatch(part, alias)) found.insert(name);
        }
      }
      if (part == "_all") {
        for (const auto& [name, index] : indices_) found.insert(name);
      }
      continue;
    }
    if (indices_.count(part) != 0) {
      found.insert(part);
      continue;
    }
    std::vector<std::string> targets = aliasTargets(part);
    if (targets.empty()) return noSuchIndex(part);
    found.insert(targets.begin(), targets.end());
  }
  out.assign(found.begin(), found.end());
  return std::nullopt;
}

IndexAdmin::Index& IndexAdmin::registerIndex(const std::string& name) {
  Index& index = indices_[name];
  index.uuid = randomUuid();
  index.created = nowMillis();
  index.settings["index.number_of_shards"] = "\"1\"";
  index.settings["index.number_of_replicas"] = "\"1\"";
  index.settings["index.uuid"] = "\"" + index.uuid + "\"";
  index.settings["index.creation_date"] = "\"" + std::to_string(index.created) + "\"";
  index.settings["index.provided_name"] = "\"" + name + "\"";
  index.settings["index.version.created"] = options_.typedMappings ? "\"6082399\"" : "\"7170099\"";
  return index;
}

int64_t IndexAdmin::visibleCount(const std::string& name, const Index& index) const {
  return index.visible ? *index.visible : store_.count(name);
}

// One node holds every primary; a replica is never placed.
std::string IndexAdmin::healthOf(const Index& index) const {
  auto it = index.settings.find("index.number_of_replicas");
  return it == index.settings.end() || it->second == "\"0\"" ? "green" : "yellow";
}

// Refresh off keeps what searches see at the last refresh; refresh on makes
// every write visible at once.
void IndexAdmin::refreshPolicyChanged(const std::string& name, Index& index) {
  auto it = index.settings.find("index.refresh_interval");
  const bool off = it != index.settings.end() && it->second == "\"-1\"";
  if (!off) {
    index.visible.reset();
  } else if (!index.visible) {
    index.visible = store_.count(name);
  }
}

HttpResponse IndexAdmin::createIndex(const HttpRequest& request, const std::string& name,
                                     const std::map<std::string, std::string>& params) {
  std::string invalid = invalidIndexName(name);
  if (!invalid.empty()) return refuse(400, "invalid_index_name_exception", invalid);
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  std::string_view text = request.body.size() > 0 ? request.body.view() : std::string_view("{}");
  if (auto error = parser.parse(text.data(), text.size(), request.body.size() == 0).get(root)) {
    return refuse(400, "json_parse_exception", std::string("Failed to parse the body: ") +
                                                  simdjson::error_message(error));
  }
  simdjson::dom::object body;
  if (root.get_object().get(body)) return refuse(400, "parse_exception", "request body must be an object");

  FlatSettings settings;
  std::string mappings = "{}", type;
  std::set<std::string> aliases;
  auto include = params.find("include_type_name");
  const bool typed = options_.typedMappings ||
                     (options_.typeNameParam && include != params.end() && include->second == "true");
  for (auto [key, value] : body) {
    simdjson::dom::object member;
    if (value.get_object().get(member)) {
      return refuse(400, "parse_exception", "Failed to parse [" + std::string(key) + "]: not an object");
    }
    if (key == "settings") {
      flattenSettings(member, settings);
    } else if (key == "aliases") {
      for (auto [alias, options] : member) aliases.emplace(alias);
    } else if (key == "mappings") {
      if (!typed) {
        if (auto refusal = readRootMapping(member, options_.typelessType, mappings)) return *refusal;
        type = options_.typelessType;
        continue;
      }
      if (member.size() > 1) {
        std::string types;
        for (auto [t, m] : member) types += (types.empty() ? "" : ", ") + std::string(t);
        return refuse(400, "illegal_argument_exception",
                      "Rejecting mapping update to [" + name + "] as the final mapping would have more than 1 type: [" +
                          types + "]");
      }
      for (auto [t, m] : member) {
        simdjson::dom::object root;
        if (m.get_object().get(root)) return mappingRefusal(t, "Expected map for property [" + std::string(t) + "]");
        if (auto refusal = readRootMapping(root, t, mappings)) return *refusal;
        type = std::string(t);
      }
    } else {
      return refuse(400, "parse_exception", "unknown key [" + std::string(key) + "] for create index");
    }
  }
  if (!typed && type.empty()) type = options_.typelessType;
  std::map<std::string, std::string> given;
  for (const auto& [key, value] : settings) {
    if (value) given[key] = *value;
  }
  std::shared_ptr<const DocumentRules> rules;
  if (auto refusal = checkMapping(given, mappings, type, rules)) return *refusal;
  for (const auto& [key, value] : settings) {
    if (key == "index.number_of_replicas" && value) {
      const std::string text = value->substr(1, value->size() - 2);
      if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return refuse(400, "illegal_argument_exception",
                      "Failed to parse value [" + text + "] for setting [index.number_of_replicas] must be >= 0");
      }
    }
  }

  std::lock_guard lock(mutex_);
  if (auto it = indices_.find(name); it != indices_.end()) {
    return refuse(400, "resource_already_exists_exception",
                  "index [" + name + "/" + it->second.uuid + "] already exists");
  }
  if (isAlias(name)) {
    return refuse(400, "invalid_index_name_exception", "Invalid index name [" + name + "], already exists as alias");
  }
  for (const std::string& alias : aliases) {
    if (indices_.count(alias) != 0 || alias == name) {
      return refuse(400, "invalid_alias_name_exception",
                    "Invalid alias name [" + alias + "], an index exists with the same name as the alias");
    }
  }
  Index& index = registerIndex(name);
  for (const auto& [key, value] : settings) {
    if (value) index.settings[key] = *value;
  }
  index.mappings = mappings;
  index.type = type;
  index.aliases = aliases;
  index.rules = std::move(rules);
  store_.declareIndex(name);
  if (!type.empty()) (void)store_.claimType(name, type);
  refreshPolicyChanged(name, index);
  std::string out = "{\"acknowledged\":true,\"shards_acknowledged\":true,\"index\":";
  appendJsonString(out, name);
  out += '}';
  return reply(200, std::move(out));
}

MappingWording IndexAdmin::wordingFor(const std::string& type) const {
  MappingWording wording;
  wording.legacy = options_.typedMappings;
  if (options_.typedMappings && !type.empty()) wording.rootName = type;
  return wording;
}

std::optional<HttpResponse> IndexAdmin::checkMapping(const std::map<std::string, std::string>& settings,
                                                     std::string_view mappings, const std::string& type,
                                                     std::shared_ptr<const DocumentRules>& rules) const {
  // The index's analysis is built before its mapping is parsed: a broken
  // analyzer fails the create whatever the mapping.
  DefinedAnalysis analysis;
  if (auto refusal = checkAnalysis(settings, analysis)) return refusal;
  simdjson::dom::parser parser;
  simdjson::dom::object root;
  if (parser.parse(mappings.data(), mappings.size(), true).get_object().get(root)) return std::nullopt;
  const MappingWording wording = wordingFor(type);
  if (auto refusal = checkFieldMappings(root, type.empty() ? options_.typelessType : type, analysis, wording)) {
    return refusal;
  }
  rules = DocumentRules::compile(root, wording);
  return std::nullopt;
}

std::string IndexAdmin::mappingsBody(const Index& index) const {
  if (!options_.typedMappings) return index.mappings;
  if (index.type.empty()) return "{}";
  std::string body = "{";
  appendJsonString(body, index.type);
  body += ':' + index.mappings + '}';
  return body;
}

HttpResponse IndexAdmin::getMappings(const std::string& expression) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (auto refusal = resolve(expression, names)) return *refusal;
  std::string body = "{";
  for (const std::string& name : names) {
    if (body.size() > 1) body += ',';
    appendJsonString(body, name);
    body += ":{\"mappings\":" + mappingsBody(indices_.at(name)) + "}";
  }
  body += '}';
  return reply(200, std::move(body));
}

// PUT /<index>/_mapping merges the update into each index it names, or into
// none: every merged mapping is checked before any is kept.
HttpResponse IndexAdmin::putMapping(const HttpRequest& request, const std::string& expression,
                                    const std::string& pathType, const std::map<std::string, std::string>& params) {
  auto include = params.find("include_type_name");
  const bool typeNamed = options_.typeNameParam && include != params.end() && include->second == "true";
  if (options_.typedMappings && pathType.empty()) {
    // 6.x: PutMappingRequest.validate.
    return refuse(400, "action_request_validation_exception", "Validation Failed: 1: mapping type is missing;");
  }
  if (!options_.typedMappings && !pathType.empty() && !typeNamed) {
    return refuse(400, "illegal_argument_exception",
                  "Types cannot be provided in put mapping requests, unless the include_type_name parameter is set "
                  "to true.");
  }
  simdjson::dom::parser parser;
  simdjson::dom::object update;
  if (parser.parse(request.body.data(), request.body.size(), false).get_object().get(update)) {
    return refuse(400, "parse_exception", "request body is required");
  }
  if (!pathType.empty() && update.size() == 1) {
    // The update may repeat the type around the mapping.
    auto only = *update.begin();
    simdjson::dom::object inner;
    if (only.key == pathType && !only.value.get_object().get(inner)) update = inner;
  }
  const std::string type = pathType.empty() ? options_.typelessType : pathType;
  std::string checked;
  if (auto refusal = readRootMapping(update, type, checked)) return *refusal;

  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (auto refusal = resolve(expression, names)) return *refusal;
  struct Change {
    std::string name, mappings;
    std::shared_ptr<const DocumentRules> rules;
  };
  std::vector<Change> changes;
  for (const std::string& name : names) {
    const Index& index = indices_.at(name);
    if (options_.typedMappings && !index.type.empty() && index.type != pathType) {
      return refuse(400, "illegal_argument_exception",
                    "Rejecting mapping update to [" + name + "] as the final mapping would have more than 1 type: [" +
                        index.type + ", " + pathType + "]");
    }
    Change change{name, {}, nullptr};
    if (auto refusal = mergeRootMapping(index.mappings, update, wordingFor(type), change.mappings)) return *refusal;
    if (auto refusal = checkMapping(index.settings, change.mappings, type, change.rules)) return *refusal;
    changes.push_back(std::move(change));
  }
  for (Change& change : changes) {
    Index& index = indices_.at(change.name);
    index.mappings = std::move(change.mappings);
    index.rules = std::move(change.rules);
    if (index.type.empty()) {
      index.type = type;
      (void)store_.claimType(change.name, type);
    }
  }
  return acknowledged();
}

HttpResponse IndexAdmin::getIndices(const std::string& expression, bool head, bool flat) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (auto refusal = resolve(expression, names)) return head ? reply(404, "") : *refusal;
  if (head) return reply(names.empty() ? 404 : 200, "");
  std::string body = "{";
  for (const std::string& name : names) {
    const Index& index = indices_.at(name);
    if (body.size() > 1) body += ',';
    appendJsonString(body, name);
    body += ":{\"aliases\":{";
    bool first = true;
    for (const std::string& alias : index.aliases) {
      if (!first) body += ',';
      first = false;
      appendJsonString(body, alias);
      body += ":{}";
    }
    body += "},\"mappings\":" + mappingsBody(index);
    body += ",\"settings\":" + (flat ? flatSettingsBody(index.settings) : nestSettings(index.settings));
    body += '}';
  }
  body += '}';
  return reply(200, std::move(body));
}

// Names resolve against concrete indices only, as aliases did not exist
// (elastic/elasticsearch#25268, 6.0): a wildcard never expands to an alias,
// and an alias's name is a 404 like any missing index up to 7.x, a 400 from
// 8.x on (REST test indices.delete/10_basic.yml of each version). With
// allow_no_indices=false a wildcard that matches nothing is a 404;
// ignore_unavailable=true skips a name that is not an index.
HttpResponse IndexAdmin::deleteIndices(const std::string& expression, const std::map<std::string, std::string>& params) {
  auto param = [&](const char* name) {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  };
  const bool ignoreUnavailable = param("ignore_unavailable") == "true";
  const bool allowNoIndices = param("allow_no_indices") != "false";
  std::lock_guard lock(mutex_);
  std::vector<std::string> doomed;
  for (const std::string& part : splitList(expression)) {
    if (part.find('*') != std::string::npos) {
      bool matched = false;
      for (const auto& [name, index] : indices_) {
        if (!globMatch(part, name)) continue;
        doomed.push_back(name);
        matched = true;
      }
      if (!matched && !allowNoIndices) return noSuchIndex(part);
      continue;
    }
    if (indices_.count(part) != 0) {
      doomed.push_back(part);
    } else if (ignoreUnavailable) {
      continue;
    } else if (isAlias(part) && options_.deleteAliasIsBadRequest) {
      return matchesAlias(part);
    } else {
      return noSuchIndex(part);
    }
  }
  for (const std::string& name : doomed) {
    indices_.erase(name);
    store_.dropIndex(name);
  }
  return acknowledged();
}

HttpResponse IndexAdmin::getSettings(const std::string& expression, bool flat) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (auto refusal = resolve(expression, names)) return *refusal;
  std::string body = "{";
  for (const std::string& name : names) {
    const Index& index = indices_.at(name);
    if (body.size() > 1) body += ',';
    appendJsonString(body, name);
    body += ":{\"settings\":" + (flat ? flatSettingsBody(index.settings) : nestSettings(index.settings));
    body += '}';
  }
  body += '}';
  return reply(200, std::move(body));
}

HttpResponse IndexAdmin::putSettings(const HttpRequest& request, const std::string& expression) {
  simdjson::dom::parser parser;
  simdjson::dom::object body;
  if (parser.parse(request.body.data(), request.body.size(), false).get_object().get(body)) {
    return refuse(400, "action_request_validation_exception", "Validation Failed: 1: no settings to update;");
  }
  FlatSettings settings;
  flattenSettings(body, settings);
  if (settings.empty()) {
    return refuse(400, "action_request_validation_exception", "Validation Failed: 1: no settings to update;");
  }
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (auto refusal = resolve(expression, names)) return *refusal;
  for (const auto& [key, value] : settings) {
    if (kStaticSettings.count(key) == 0) continue;
    std::string list;
    for (const std::string& name : names) {
      list += (list.empty() ? "[" : ", ") + name + "/" + indices_.at(name).uuid;
    }
    return refuse(400, "illegal_argument_exception",
                  "Can't update non dynamic settings [[" + key + "]] for open indices [" + list + "]]");
  }
  for (const std::string& name : names) {
    Index& index = indices_.at(name);
    for (const auto& [key, value] : settings) {
      if (value) {
        index.settings[key] = *value;
      } else if (key == "index.number_of_replicas") {
        index.settings[key] = "\"1\"";  // null: back to the default
      } else {
        index.settings.erase(key);
      }
    }
    refreshPolicyChanged(name, index);
  }
  return acknowledged();
}

HttpResponse IndexAdmin::refresh(const std::string& expression) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (auto refusal = resolve(expression, names)) return *refusal;
  for (const std::string& name : names) {
    Index& index = indices_.at(name);
    if (index.visible) index.visible = store_.count(name);
  }
  const int64_t shards = static_cast<int64_t>(names.size());
  return reply(200, shardsBody(2 * shards, shards));
}

HttpResponse IndexAdmin::count(const std::string& expression) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (auto refusal = resolve(expression, names)) return *refusal;
  int64_t total = 0;
  for (const std::string& name : names) total += visibleCount(name, indices_.at(name));
  std::string body = "{\"count\":";
  appendInt(body, total);
  const int64_t shards = static_cast<int64_t>(names.size());
  body += ",\"_shards\":{\"total\":";
  appendInt(body, shards);
  body += ",\"successful\":";
  appendInt(body, shards);
  body += ",\"skipped\":0,\"failed\":0}}";
  return reply(200, std::move(body));
}

// The health is known at once, so a wait for a status either passes at once
// or would only run into its timeout: the stand-in answers that timeout now.
HttpResponse IndexAdmin::health(const std::string& expression, const std::map<std::string, std::string>& params) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  std::string status = "green";
  int64_t primaries = 0, unassigned = 0;
  if (resolve(expression, names) || (names.empty() && expression != "*")) {
    status = "red";
  }
  for (const std::string& name : names) {
    const Index& index = indices_.at(name);
    const std::string own = healthOf(index);
    if (statusRank(own) > statusRank(status)) status = own;
    ++primaries;
    if (own == "yellow") ++unassigned;
  }
  auto wanted = params.find("wait_for_status");
  const bool timedOut = wanted != params.end() && statusRank(status) > statusRank(wanted->second);
  std::string body = "{\"cluster_name\":";
  appendJsonString(body, options_.clusterName);
  body += ",\"status\":\"" + status + "\",\"timed_out\":" + (timedOut ? "true" : "false");
  body += ",\"number_of_nodes\":1,\"number_of_data_nodes\":1,\"active_primary_shards\":";
  appendInt(body, primaries);
  body += ",\"active_shards\":";
  appendInt(body, primaries);
  body += ",\"relocating_shards\":0,\"initializing_shards\":0,\"unassigned_shards\":";
  appendInt(body, unassigned);
  body += ",\"delayed_unassigned_shards\":0,\"number_of_pending_tasks\":0,\"number_of_in_flight_fetch\":0,"
          "\"task_max_waiting_in_queue_millis\":0,\"active_shards_percent_as_number\":";
  body += primaries + unassigned == 0 ? "100.0" : std::to_string(100.0 * primaries / (primaries + unassigned));
  body += '}';
  return reply(timedOut ? 408 : 200, std::move(body));
}

HttpResponse IndexAdmin::catIndices(const std::string& expression, const std::map<std::string, std::string>& params) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (auto refusal = resolve(expression, names)) return *refusal;
  static const std::vector<std::string> kColumns = {"health", "status", "index", "uuid", "pri", "rep", "docs.count"};
  std::vector<std::string> columns = kColumns;
  if (auto h = params.find("h"); h != params.end() && !h->second.empty()) columns = splitList(h->second);
  auto format = params.find("format");
  const bool json = format != params.end() && format->second == "json";
  std::string body = json ? "[" : "";
  for (const std::string& name : names) {
    const Index& index = indices_.at(name);
    auto setting = [&](const char* key) {
      auto it = index.settings.find(key);
      return it == index.settings.end() ? std::string("1") : it->second.substr(1, it->second.size() - 2);
    };
    std::map<std::string, std::string> row = {
        {"health", healthOf(index)}, {"status", "open"}, {"index", name}, {"uuid", index.uuid},
        {"pri", setting("index.number_of_shards")}, {"rep", setting("index.number_of_replicas")},
        {"docs.count", std::to_string(visibleCount(name, index))}};
    if (json) {
      if (body.size() > 1) body += ',';
      body += '{';
      for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) body += ',';
        appendJsonString(body, columns[i]);
        body += ':';
        auto it = row.find(columns[i]);
        if (it == row.end()) {
          body += "null";
        } else {
          appendJsonString(body, it->second);
        }
      }
      body += '}';
    } else {
      for (size_t i = 0; i < columns.size(); ++i) {
        auto it = row.find(columns[i]);
        body += (i > 0 ? " " : "") + (it == row.end() ? std::string("-") : it->second);
      }
      body += '\n';
    }
  }
  if (json) body += ']';
  HttpResponse response = reply(200, std::move(body));
  if (!json) response.contentType = "text/plain; charset=UTF-8";
  return response;
}

HttpResponse IndexAdmin::getAliases(const std::string& expression, const std::string& names, bool head,
                                    bool namesGiven) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> indices;
  if (auto refusal = resolve(expression, indices)) return head ? reply(404, "") : *refusal;
  const std::vector<std::string> wanted = splitList(names);
  auto matches = [&](const std::string& alias) {
    for (const std::string& w : wanted) {
      if (globMatch(w, alias)) return true;
    }
    return false;
  };
  std::string body = "{";
  std::set<std::string> seen;
  for (const std::string& name : indices) {
    const Index& index = indices_.at(name);
    std::string aliases;
    for (const std::string& alias : index.aliases) {
      if (!matches(alias)) continue;
      seen.insert(alias);
      if (!aliases.empty()) aliases += ',';
      appendJsonString(aliases, alias);
      aliases += ":{}";
    }
    // Named aliases list only the indices that hold them.
    if (aliases.empty() && namesGiven) continue;
    if (body.size() > 1) body += ',';
    appendJsonString(body, name);
    body += ":{\"aliases\":{" + aliases + "}}";
  }
  body += '}';
  std::vector<std::string> missing;
  for (const std::string& w : wanted) {
    if (w.find('*') == std::string::npos && seen.count(w) == 0) missing.push_back(w);
  }
  if (namesGiven && !missing.empty()) {
    if (head) return reply(404, "");
    std::string list;
    for (const std::string& m : missing) list += (list.empty() ? "" : ",") + m;
    std::string message = (missing.size() == 1 ? "alias [" : "aliases [") + list + "] missing";
    if (body.size() > 2) {
      // Some asked for exist: Elasticsearch lists them and names the rest.
      std::string out = "{\"error\":";
      appendJsonString(out, message);
      out += ",\"status\":404," + body.substr(1);
      return reply(404, std::move(out));
    }
    return reply(404, errorStringBody(404, message));
  }
  return reply(200, head ? std::string() : std::move(body));
}

// Every action is checked against the state that the actions before it
// leave, remove_index first; nothing changes unless all of them pass.
HttpResponse IndexAdmin::updateAliases(const HttpRequest& request) {
  std::vector<AliasAction> parsed;
  if (auto refusal = readAliasActions(request.body.view(), parsed)) return *refusal;
  std::stable_partition(parsed.begin(), parsed.end(), [](const AliasAction& a) { return a.kind == "remove_index"; });

  std::lock_guard lock(mutex_);
  std::map<std::string, Index> next = indices_;
  std::vector<std::string> removed;
  for (const AliasAction& action : parsed) {
    std::vector<std::string> targets;
    for (const std::string& part : action.indices) {
      if (part.find('*') != std::string::npos) {
        for (const auto& [name, index] : next) {
          if (globMatch(part, name)) targets.push_back(name);
        }
        continue;
      }
      if (next.count(part) != 0) {
        targets.push_back(part);
        continue;
      }
      bool alias = false;
      for (const auto& [name, index] : next) alias = alias || index.aliases.count(part) != 0;
      if (alias && action.kind == "remove_index") return matchesAlias(part);
      if (!alias) return noSuchIndex(part);
      for (const auto& [name, index] : next) {
        if (index.aliases.count(part) != 0) targets.push_back(name);
      }
    }
    if (targets.empty()) return noSuchIndex(action.indices.front());
    for (const std::string& target : targets) {
      if (action.kind == "remove_index") {
        next.erase(target);
        removed.push_back(target);
        continue;
      }
      Index& index = next.at(target);
      for (const std::string& alias : action.aliases) {
        if (action.kind == "add") {
          if (next.count(alias) != 0) {
            return refuse(400, "invalid_alias_name_exception",
                          "Invalid alias name [" + alias + "], an index exists with the same name as the alias");
          }
          index.aliases.insert(alias);
        } else if (alias.find('*') != std::string::npos) {
          for (auto it = index.aliases.begin(); it != index.aliases.end();) {
            it = globMatch(alias, *it) ? index.aliases.erase(it) : std::next(it);
          }
        } else if (index.aliases.erase(alias) == 0) {
          return refuse(404, "aliases_not_found_exception", "aliases [" + alias + "] missing");
        }
      }
    }
  }
  indices_ = std::move(next);
  for (const std::string& name : removed) store_.dropIndex(name);
  return acknowledged();
}

std::vector<std::optional<ItemError>> IndexAdmin::checkDocuments(const BulkRequest& request) const {
  std::vector<std::optional<ItemError>> refused;
  std::lock_guard lock(mutex_);
  std::string_view lastName;
  const DocumentRules* rules = nullptr;
  for (size_t i = 0; i < request.actions.size(); ++i) {
    const BulkAction& action = request.actions[i];
    if (action.op != BulkOp::kIndex && action.op != BulkOp::kCreate) continue;
    if (action.index != lastName) {
      lastName = action.index;
      auto it = indices_.find(std::string(action.index));
      rules = it == indices_.end() ? nullptr : it->second.rules.get();
    }
    if (rules == nullptr) continue;
    std::optional<ItemError> error = rules->check(action.source, action.id);
    if (!error) continue;
    refused.resize(request.actions.size());
    refused[i] = std::move(error);
  }
  return refused;
}

std::optional<BulkOutcome> IndexAdmin::resolveBulk(BulkRequest& request) {
  std::lock_guard lock(mutex_);
  std::string_view lastName, lastTarget;
  const MappedFields* lastFields = nullptr;
  for (BulkAction& action : request.actions) {
    if (action.index.empty()) continue;
    if (action.index == lastName) {
      action.index = lastTarget;
      action.fields = lastFields;
      continue;
    }
    lastName = action.index;
    const std::string name(action.index);
    if (indices_.count(name) == 0) {
      std::vector<std::string> targets = aliasTargets(name);
      if (targets.size() > 1) {
        std::string list;
        for (const std::string& t : targets) list += (list.empty() ? "" : ", ") + t;
        const std::string reason = "no write index is defined for alias [" + name +
                                   "]. The write index may be explicitly disabled using is_write_index=false or the "
                                   "alias points to multiple indices without one being designated as a write index";
        return BulkOutcome{400, errorBody(400, "illegal_argument_exception", reason), 0};
      }
      if (targets.size() == 1) {
        action.index = request.names.emplace_back(targets.front());
      } else {
        // A write to a name nobody made creates the index, as Elasticsearch does.
        registerIndex(name);
        store_.declareIndex(name);
      }
    }
    lastTarget = action.index;
    // The documents must fit the mapped types of the index they land in.
    lastFields = nullptr;
    if (auto index = indices_.find(std::string(action.index)); index != indices_.end()) {
      if (auto fields = mappedFields(index->second.mappings)) lastFields = request.fields.emplace_back(std::move(fields)).get();
    }
    action.fields = lastFields;
  }
  return std::nullopt;
}

}  // namespace suggest::standin
