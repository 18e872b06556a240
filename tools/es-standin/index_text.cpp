#include "tools/es-standin/index_text.h"

#include <set>

#include "tools/es-standin/es_error.h"
#include "tools/es-standin/json_text.h"

namespace suggest::standin {
namespace {

// Members a root mapping may hold; anything else is a field or a type name.
const std::set<std::string_view> kRootMappingParameters = {
    "properties", "dynamic",  "_source", "_meta",         "_routing",        "date_detection",
    "numeric_detection", "dynamic_templates", "dynamic_date_formats", "_all", "_field_names", "enabled",
    "runtime"};

HttpResponse refuseWith(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

HttpResponse refuse(int status, std::string_view type, std::string_view reason) {
  return refuseWith(status, errorBody(status, type, reason));
}

// A setting's value as Elasticsearch keeps it: a string.
std::string settingText(simdjson::dom::element value) {
  std::string_view text;
  if (!value.get_string().get(text)) return std::string(text);
  if (value.is_bool()) return value.get_bool().value() ? "true" : "false";
  return simdjson::to_string(value);
}

// Flattens a settings object into "index.x.y" keys. Arrays keep their JSON
// text; null becomes nothing, so that an update can tell a reset.
void flattenInto(simdjson::dom::object object, const std::string& prefix, FlatSettings& out) {
  for (auto [key, value] : object) {
    std::string name = prefix + std::string(key);
    if (prefix.empty() && name.rfind("index.", 0) != 0 && name != "index") name = "index." + name;
    simdjson::dom::object nested;
    if (!value.get_object().get(nested)) {
      flattenInto(nested, name + ".", out);
    } else if (value.is_null()) {
      out[name] = std::nullopt;
    } else if (value.is_array()) {
      out[name] = simdjson::to_string(value);
    } else {
      std::string text;
      appendJsonString(text, settingText(value));
      out[name] = text;
    }
  }
}

// Flat "a.b.c" keys written back as nested objects.
struct SettingsTree {
  std::string leaf;
  std::map<std::string, SettingsTree> children;

  void add(std::string_view key, const std::string& value) {
    size_t dot = key.find('.');
    if (dot == std::string_view::npos) {
      children[std::string(key)].leaf = value;
      return;
    }
    children[std::string(key.substr(0, dot))].add(key.substr(dot + 1), value);
  }
  void write(std::string& out) const {
    if (children.empty()) {
      out += leaf;
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, child] : children) {
      if (!first) out += ',';
      first = false;
      appendJsonString(out, key);
      out += ':';
      child.write(out);
    }
    out += '}';
  }
};

std::string unsupportedParameters(std::string_view key, simdjson::dom::element value) {
  return "Root mapping definition has unsupported parameters:  [" + std::string(key) + " : " +
         simdjson::to_string(value) + "]";
}

}  // namespace

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) parts.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

// A pattern of literal text and * wildcards.
bool globMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Empty when the name may be an index's; else the reason Elasticsearch gives.
std::string invalidIndexName(std::string_view name) {
  const std::string head = "Invalid index name [" + std::string(name) + "], ";
  if (name == "." || name == "..") return head + "must not be '.' or '..'";
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') return head + "must be lowercase";
  }
  if (!name.empty() && (name[0] == '_' || name[0] == '-' || name[0] == '+')) {
    return head + "must not start with '_', '-', or '+'";
  }
  if (name.find_first_of("\\/*?\"<>| ,#") != std::string_view::npos) {
    return head + "must not contain the following characters [ , \", *, \\, <, |, ,, >, /, ?]";
  }
  return std::string();
}

void flattenSettings(simdjson::dom::object object, FlatSettings& out) { flattenInto(object, "", out); }

std::string nestSettings(const std::map<std::string, std::string>& flat) {
  SettingsTree tree;
  for (const auto& [key, value] : flat) tree.add(key, value);
  std::string out;
  tree.write(out);
  return out;
}

HttpResponse mappingRefusal(std::string_view type, const std::string& reason) {
  return refuseWith(400, errorBodyCausedBy(400, "mapper_parsing_exception",
                                      "Failed to parse mapping [" + std::string(type) + "]: " + reason,
                                      "mapper_parsing_exception", reason));
}

// Reads a root mapping (no type around it); a refusal when a member is not
// one of a root mapping's.
std::optional<HttpResponse> readRootMapping(simdjson::dom::object root, std::string_view type, std::string& out) {
  for (auto [key, value] : root) {
    if (kRootMappingParameters.count(key) == 0) return mappingRefusal(type, unsupportedParameters(key, value));
    if (key == "properties" && !value.is_object()) {
      return mappingRefusal(type, "[properties] must be an object");
    }
  }
  out = simdjson::to_string(root);
  return std::nullopt;
}

std::optional<HttpResponse> readAliasActions(std::string_view body, std::vector<AliasAction>& out) {
  simdjson::dom::parser parser;
  simdjson::dom::object root;
  simdjson::dom::array actions;
  if (parser.parse(body.data(), body.size(), false).get_object().get(root) ||
      root["actions"].get_array().get(actions) || actions.size() == 0) {
    return refuse(400, "action_request_validation_exception", "Validation Failed: 1: no action requested;");
  }
  for (simdjson::dom::element element : actions) {
    simdjson::dom::object object;
    if (element.get_object().get(object) || object.size() != 1) {
      return refuse(400, "parsing_exception", "[aliases] failed to parse field [actions]");
    }
    auto member = *object.begin();
    AliasAction action{std::string(member.key), {}, {}};
    if (action.kind != "add" && action.kind != "remove" && action.kind != "remove_index") {
      return refuse(400, "parsing_exception", "[aliases] unknown field [" + action.kind + "]");
    }
    simdjson::dom::object params;
    if (member.value.get_object().get(params)) {
      return refuse(400, "parsing_exception", "[" + action.kind + "] failed to parse");
    }
    for (auto [key, value] : params) {
      std::vector<std::string>* into = (key == "index" || key == "indices")   ? &action.indices
                                       : (key == "alias" || key == "aliases") ? &action.aliases
                                                                              : nullptr;
      if (into == nullptr) continue;  // filter, routing, is_write_index: not kept here
      std::string_view text;
      simdjson::dom::array list;
      if (!value.get_string().get(text)) {
        into->emplace_back(text);
      } else if (!value.get_array().get(list)) {
        for (simdjson::dom::element item : list) {
          if (!item.get_string().get(text)) into->emplace_back(text);
        }
      }
    }
    if (action.indices.empty()) {
      return refuse(400, "action_request_validation_exception", "Validation Failed: 1: One of [index] or [indices] is required;");
    }
    if (action.kind != "remove_index" && action.aliases.empty()) {
      return refuse(400, "action_request_validation_exception", "Validation Failed: 1: One of [alias] or [aliases] is required;");
    }
    out.push_back(std::move(action));
  }
  return std::nullopt;
}

}  // namespace suggest::standin
