// The texts of the stand-in's index administration: lists and * patterns of
// names, the rules for an index's name, settings flattened to "index.*"
// keys and written back nested, root mappings checked, and the actions of an
// alias update read. Plain functions, for any thread.
#pragma once

#include <simdjson.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/es-standin/http_server.h"

namespace suggest::standin {

// The parts of a comma-separated list, empty ones left out.
std::vector<std::string> splitList(std::string_view text);

// Whether text matches a pattern of literal text and * wildcards.
bool globMatch(std::string_view pattern, std::string_view text);

// Empty when the name may be an index's; else the reason Elasticsearch gives.
std::string invalidIndexName(std::string_view name);

// "index.x.y" -> the value as a JSON string (an array keeps its JSON text);
// nothing for null, which an update takes as "back to the default".
using FlatSettings = std::map<std::string, std::optional<std::string>>;
void flattenSettings(simdjson::dom::object object, FlatSettings& out);

// Flat keys written back as nested objects: {"index":{"number_of_replicas":"1"}}.
std::string nestSettings(const std::map<std::string, std::string>& flat);

// Reads a root mapping (no type around it) into out; a 400 when a member is
// not one that a root mapping holds.
std::optional<HttpResponse> readRootMapping(simdjson::dom::object root, std::string_view type, std::string& out);

// The 400 of a mapping that does not parse.
HttpResponse mappingRefusal(std::string_view type, const std::string& reason);

// One action of POST /_aliases.
struct AliasAction {
  std::string kind;  // "add", "remove" or "remove_index"
  std::vector<std::string> indices;
  std::vector<std::string> aliases;
};

// Reads the body of POST /_aliases; the refusal when it is not a list of
// actions that each name what they need.
std::optional<HttpResponse> readAliasActions(std::string_view body, std::vector<AliasAction>& out);

}  // namespace suggest::standin
