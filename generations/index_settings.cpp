#include "generations/index_settings.h"

#include <simdjson.h>

#include "generations/generation_mark.h"
#include "pipeline/index_request.h"
#include "support/files.h"
#include "support/json_quoted.h"

namespace suggest {
namespace {

constexpr std::string_view kReplicas = "number_of_replicas";
constexpr std::string_view kRefresh = "refresh_interval";

void appendMember(std::string& members, std::string_view key, simdjson::dom::element value) {
  if (!members.empty()) members += ',';
  members += jsonQuoted(key);
  members += ':';
  members += simdjson::to_string(value);
}

// Takes out the two load settings, under their plain or "index." name, and
// keeps every other member but "index" in rest.
void splitLoadSettings(simdjson::dom::object object, IndexSettingsFile& file, std::string& rest) {
  for (auto [key, value] : object) {
    if (key == "index") continue;
    std::string_view name = key;
    if (name.substr(0, 6) == "index.") name.remove_prefix(6);
    if (name == kReplicas) {
      file.replicas = simdjson::to_string(value);
    } else if (name == kRefresh) {
      file.refreshInterval = simdjson::to_string(value);
    } else {
      appendMember(rest, key, value);
    }
  }
}

Error fileProblem(std::string_view problem) { return Error(std::string(problem), ErrorKind::kParse); }

}  // namespace

Result<IndexSettingsFile> parseIndexSettings(std::string_view json) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto error = parser.parse(json.data(), json.size()).get(root)) {
    return fileProblem(std::string("is not a JSON object: ") + simdjson::error_message(error));
  }
  simdjson::dom::object top;
  if (root.get_object().get(top)) return fileProblem("is not a JSON object");

  IndexSettingsFile file;
  for (auto [key, value] : top) {
    simdjson::dom::object member;
    if (key != "settings" && key != "mappings") {
      return fileProblem("holds \"" + std::string(key) + "\"; only \"settings\" and \"mappings\" are taken");
    }
    if (value.get_object().get(member)) return fileProblem("\"" + std::string(key) + "\" is not a JSON object");
    if (key == "mappings") {
      // A mapping written under a type name is unwrapped: the dialect decides.
      simdjson::dom::object inner;
      if (member.size() == 1) {
        auto only = *member.begin();
        if ((only.key == kSuggestType || only.key == "_doc") && !only.value.get_object().get(inner)) {
          member = inner;
        }
      }
      file.mappings = simdjson::to_string(member);
      for (auto [mappingKey, mappingValue] : member) {
        simdjson::dom::object meta;
        if (mappingKey != "_meta") {
          appendMember(file.mappingMembers, mappingKey, mappingValue);
        } else if (mappingValue.get_object().get(meta)) {
          return fileProblem("\"mappings._meta\" is not a JSON object");
        } else {
          for (auto [metaKey, metaValue] : meta) {
            if (metaKey != kMarkKey) appendMember(file.metaMembers, metaKey, metaValue);
          }
        }
      }
      continue;
    }
    // "index" is an object of its own; the other members may carry "index.".
    for (auto [settingKey, settingValue] : member) {
      if (settingKey != "index") continue;
      simdjson::dom::object index;
      if (settingValue.get_object().get(index)) return fileProblem("\"settings.index\" is not a JSON object");
      splitLoadSettings(index, file, file.indexMembers);
    }
    splitLoadSettings(member, file, file.settingsMembers);
  }
  return file;
}

Result<IndexSettingsFile> readIndexSettingsFile(const std::string& path) {
  Result<std::string> text = readWholeFile(path);
  if (!text.ok()) return text.error();
  Result<IndexSettingsFile> file = parseIndexSettings(*text);
  if (!file.ok()) return Error(path + " " + file.error().text(), ErrorKind::kParse);
  return file;
}

namespace {

// The _meta object: the file's members and the mark.
std::string metaObject(const IndexSettingsFile& file, std::string_view mark) {
  std::string meta = "{" + file.metaMembers;
  if (!file.metaMembers.empty() && !mark.empty()) meta += ',';
  meta += std::string(mark) + "}";
  return meta;
}

}  // namespace

std::string createIndexBody(const IndexSettingsFile& file, const ClusterDialect& dialect, std::string_view mark) {
  std::string body = "{\"settings\":{";
  if (!file.settingsMembers.empty()) body += file.settingsMembers + ",";
  body += "\"index\":{";
  if (!file.indexMembers.empty()) body += file.indexMembers + ",";
  body += "\"number_of_replicas\":0,\"refresh_interval\":\"-1\"}}";
  std::string mappings = file.mappings;
  if (!mark.empty()) {
    mappings = "{" + file.mappingMembers + (file.mappingMembers.empty() ? "" : ",") + "\"_meta\":" +
               metaObject(file, mark) + "}";
  }
  if (!mappings.empty()) {
    body += ",\"mappings\":";
    body += dialect.typed() ? "{" + jsonQuoted(dialect.mappingType) + ":" + mappings + "}" : mappings;
  }
  body += '}';
  return body;
}

std::string markMappingBody(const IndexSettingsFile& file, std::string_view mark) {
  return "{\"_meta\":" + metaObject(file, mark) + "}";
}

std::string restoreSettingsBody(const IndexSettingsFile& file) {
  return "{\"index\":{\"number_of_replicas\":" + file.replicas + ",\"refresh_interval\":" + file.refreshInterval +
         "}}";
}

}  // namespace suggest
