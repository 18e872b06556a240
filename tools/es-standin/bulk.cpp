#include "tools/es-standin/bulk.h"

#include <simdjson.h>

#include <array>
#include <cctype>
#include <chrono>
#include <random>

#include "tools/es-standin/es_error.h"
#include "tools/es-standin/json_text.h"

namespace suggest::standin {
namespace {

static_assert(PaddedBody::kPadding >= simdjson::SIMDJSON_PADDING,
              "bulk lines are parsed in place and need the parser's padding");

// Action and source lines go to separate parsers so that the names read from
// an action line stay valid while its source line is checked.
simdjson::dom::parser& actionParser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}
simdjson::dom::parser& sourceParser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

bool isBlank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

std::string_view mediaType(std::string_view contentType) {
  contentType = contentType.substr(0, contentType.find(';'));
  while (!contentType.empty() && contentType.back() == ' ') contentType.remove_suffix(1);
  return contentType;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view tokenName(simdjson::dom::element_type type) {
  switch (type) {
    case simdjson::dom::element_type::ARRAY: return "START_ARRAY";
    case simdjson::dom::element_type::OBJECT: return "START_OBJECT";
    case simdjson::dom::element_type::STRING: return "VALUE_STRING";
    case simdjson::dom::element_type::NULL_VALUE: return "VALUE_NULL";
    case simdjson::dom::element_type::BOOL: return "VALUE_BOOLEAN";
    default: return "VALUE_NUMBER";
  }
}

// A 20-character id in Elasticsearch's URL-safe base64 alphabet.
std::string autoId() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string id(20, 'A');
  uint64_t a = random(), b = random();
  for (int i = 0; i < 10; ++i, a >>= 6) id[i] = kAlphabet[a & 63];
  for (int i = 10; i < 20; ++i, b >>= 6) id[i] = kAlphabet[b & 63];
  return id;
}

std::string_view intern(BulkRequest& request, std::string_view name) {
  for (const std::string& known : request.names) {
    if (known == name) return known;
  }
  return request.names.emplace_back(name);
}

BulkOutcome reject(int status, std::string_view type, std::string_view reason) {
  return {status, errorBody(status, type, reason), 0};
}

std::string malformed(int line, std::string_view what) {
  return "Malformed action/metadata line [" + std::to_string(line) + "], " + std::string(what);
}

constexpr std::array<std::string_view, 14> kIgnoredParameters = {
    "_routing", "routing", "_parent", "parent", "_version", "version", "_version_type", "version_type",
    "pipeline", "_retry_on_conflict", "retry_on_conflict", "if_seq_no", "if_primary_term", "_source"};

// Reads one action line into `action`; on failure fills `rejection`.
bool parseActionLine(std::string_view line, int lineNo, const BulkDefaults& defaults, BulkRequest& request,
                     BulkAction& action, BulkOutcome& rejection) {
  simdjson::dom::element root;
  if (auto error = actionParser().parse(line.data(), line.size(), false).get(root)) {
    rejection = reject(400, "json_parse_exception",
                       "Failed to parse action/metadata line [" + std::to_string(lineNo) + "]: " +
                           simdjson::error_message(error));
    return false;
  }
  simdjson::dom::object outer;
  if (root.get_object().get(outer)) {
    rejection = reject(400, "illegal_argument_exception",
                       malformed(lineNo, "expected START_OBJECT or END_OBJECT but found [" +
                                             std::string(tokenName(root.type())) + "]"));
    return false;
  }
  if (outer.size() != 1) {
    rejection = reject(400, "illegal_argument_exception",
                       malformed(lineNo, outer.size() == 0 ? "expected FIELD_NAME but found [END_OBJECT]"
                                                           : "expected END_OBJECT but found [FIELD_NAME]"));
    return false;
  }
  auto field = *outer.begin();
  if (field.key == "index") {
    action.op = BulkOp::kIndex;
  } else if (field.key == "create") {
    action.op = BulkOp::kCreate;
  } else if (field.key == "update") {
    action.op = BulkOp::kUpdate;
  } else if (field.key == "delete") {
    action.op = BulkOp::kDelete;
  } else {
    rejection = reject(400, "illegal_argument_exception",
                       malformed(lineNo, "expected field [create], [delete], [index] or [update] but found [" +
                                             std::string(field.key) + "]"));
    return false;
  }
  simdjson::dom::object params;
  if (field.value.get_object().get(params)) {
    rejection = reject(400, "illegal_argument_exception",
                       malformed(lineNo, "expected START_OBJECT but found [" +
                                             std::string(tokenName(field.value.type())) + "]"));
    return false;
  }
  std::string_view index = defaults.index, type = defaults.type;
  for (auto [key, value] : params) {
    if (key == "_type" && defaults.typeRefused) {
      rejection = reject(400, "illegal_argument_exception",
                         "Action/metadata line [" + std::to_string(lineNo) + "] contains an unknown parameter [_type]");
      return false;
    }
    std::string_view* target = key == "_index" ? &index : key == "_type" ? &type : nullptr;
    if (target != nullptr || key == "_id") {
      std::string_view text;
      if (value.get_string().get(text)) {
        int64_t number;
        if (key != "_id" || value.get_int64().get(number)) {
          rejection = reject(400, "illegal_argument_exception",
                             "Action/metadata line [" + std::to_string(lineNo) + "] field [" + std::string(key) +
                                 "] must be a string");
          return false;
        }
        action.id = std::to_string(number);
      } else if (target != nullptr) {
        *target = text;
      } else {
        action.id = std::string(text);
      }
      continue;
    }
    bool known = false;
    for (std::string_view ignored : kIgnoredParameters) known = known || key == ignored;
    if (!known) {
      rejection = reject(400, "illegal_argument_exception",
                         "Action/metadata line [" + std::to_string(lineNo) + "] contains an unknown parameter [" +
                             std::string(key) + "]");
      return false;
    }
  }
  action.line = lineNo;
  action.index = index.empty() ? std::string_view() : intern(request, index);
  action.type = type.empty() ? std::string_view() : intern(request, type);
  return true;
}

// The validation messages of an action, in Elasticsearch's order.
void validate(const BulkAction& action, bool typeRequired, std::vector<std::string_view>& problems) {
  if (action.index.empty()) problems.push_back("index is missing");
  if (typeRequired && action.type.empty()) problems.push_back("type is missing");
  if (action.id.empty() && (action.op == BulkOp::kDelete || action.op == BulkOp::kUpdate)) {
    problems.push_back("id is missing");
  }
}

std::string_view opName(BulkOp op) {
  switch (op) {
    case BulkOp::kIndex: return "index";
    case BulkOp::kCreate: return "create";
    case BulkOp::kUpdate: return "update";
    case BulkOp::kDelete: return "delete";
  }
  return "index";
}

void appendItemHead(std::string& out, const BulkAction& action, bool withType) {
  out += "{\"";
  out += opName(action.op);
  out += "\":{\"_index\":";
  appendJsonString(out, action.index);
  if (withType) {
    out += ",\"_type\":";
    appendJsonString(out, action.type);
  }
  out += ",\"_id\":";
  appendJsonString(out, action.id);
}

void appendItemResult(std::string& out, const WriteResult& write, std::string_view result, int status) {
  out += ",\"_version\":";
  appendInt(out, write.version);
  out += ",\"result\":\"";
  out += result;
  out += "\",\"_shards\":{\"total\":2,\"successful\":1,\"failed\":0},\"_seq_no\":";
  appendInt(out, write.seqNo);
  out += ",\"_primary_term\":1,\"status\":";
  appendInt(out, status);
  out += "}}";
}

void appendItemError(std::string& out, int status, std::string_view type, std::string_view reason,
                     std::string_view causeType = {}, std::string_view causeReason = {}) {
  out += ",\"status\":";
  appendInt(out, status);
  out += ",\"error\":{\"type\":";
  appendJsonString(out, type);
  out += ",\"reason\":";
  appendJsonString(out, reason);
  if (!causeType.empty()) {
    out += ",\"caused_by\":{\"type\":";
    appendJsonString(out, causeType);
    out += ",\"reason\":";
    appendJsonString(out, causeReason);
    out += '}';
  }
  out += "}}}";
}

// Checks that a source line is one JSON object, which it leaves in `root`
// (valid until the next source is checked); on failure gives the cause.
bool checkSource(std::string_view source, simdjson::dom::element& root, std::string& cause) {
  if (auto error = sourceParser().parse(source.data(), source.size(), false).get(root)) {
    cause = std::string("failed to parse the document source: ") + simdjson::error_message(error);
    return false;
  }
  if (!root.is_object()) {
    cause = "the document source is not a JSON object but [" + std::string(tokenName(root.type())) + "]";
    return false;
  }
  return true;
}

}  // namespace

bool parseBulk(const HttpRequest& http, const BulkDefaults& defaults, BulkRequest& request,
               BulkOutcome& rejection) {
  std::string_view body = http.body.view();
  if (body.empty()) {
    rejection = reject(400, "parse_exception", "request body is required");
    return false;
  }
  auto contentType = http.header("content-type");
  if (!contentType) {
    rejection = {406, errorStringBody(406, "Content-Type header is missing"), 0};
    return false;
  }
  std::string_view media = mediaType(*contentType);
  if (!equalsNoCase(media, "application/x-ndjson") && !equalsNoCase(media, "application/json")) {
    rejection = {406, errorStringBody(406, "Content-Type header [" + std::string(*contentType) + "] is not supported"),
                 0};
    return false;
  }
  if (body.back() != '\n') {
    rejection = reject(400, "illegal_argument_exception", "The bulk request must be terminated by a newline [\\n]");
    return false;
  }

  request.actions.reserve(body.size() / 256);
  std::vector<std::string> problems;
  std::vector<std::string_view> actionProblems;
  size_t pos = 0;
  int lineNo = 0;
  while (pos < body.size()) {
    size_t end = body.find('\n', pos);
    std::string_view line = body.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (isBlank(line)) continue;  // as Elasticsearch, which skips empty action lines
    BulkAction& action = request.actions.emplace_back();
    if (!parseActionLine(line, lineNo, defaults, request, action, rejection)) return false;
    if (action.op != BulkOp::kDelete) {
      if (pos >= body.size()) {
        rejection = reject(400, "illegal_argument_exception",
                           "The bulk request must hold a source line after action/metadata line [" +
                               std::to_string(lineNo) + "]");
        return false;
      }
      end = body.find('\n', pos);
      action.source = body.substr(pos, end - pos);
      pos = end + 1;
      ++lineNo;
    }
    actionProblems.clear();
    validate(action, defaults.typeRequired, actionProblems);
    for (std::string_view problem : actionProblems) problems.emplace_back(problem);
  }
  if (request.actions.empty()) problems.emplace_back("no requests added");
  if (!problems.empty()) {
    std::string reason = "Validation Failed: ";
    for (size_t i = 0; i < problems.size(); ++i) {
      reason += std::to_string(i + 1) + ": " + problems[i] + ";";
    }
    rejection = reject(400, "action_request_validation_exception", reason);
    return false;
  }
  for (BulkAction& action : request.actions) {
    if (action.id.empty()) action.id = autoId();
  }
  return true;
}

BulkOutcome applyBulk(const BulkRequest& request, const ItemFault& fault, DocumentStore& store,
                      bool itemsCarryType, bool invalidTypeReason,
                      const std::vector<std::optional<ItemError>>& refused) {
  const auto start = std::chrono::steady_clock::now();
  BulkOutcome outcome;
  std::string items;
  items.reserve(request.actions.size() * 240 + 64);
  std::string cause;
  simdjson::dom::element root;
  std::string_view claimedIndex, claimedType;  // the last pair known to fit the index
  for (size_t i = 0; i < request.actions.size(); ++i) {
    const BulkAction& action = request.actions[i];
    if (i > 0) items += ',';
    appendItemHead(items, action, itemsCarryType);
    if (fault.status != 0 && (fault.items < 0 || static_cast<int64_t>(i) < fault.items)) {
      ItemError error = itemErrorFor(fault.status, action.index, action.type, action.id);
      appendItemError(items, fault.status, error.type, error.reason);
      ++outcome.failedItems;
      continue;
    }
    if (action.op == BulkOp::kUpdate) {
      appendItemError(items, 400, "illegal_argument_exception",
                      "update actions are not served here; use index, create or delete");
      ++outcome.failedItems;
      continue;
    }
    if (action.op != BulkOp::kDelete && !checkSource(action.source, root, cause)) {
      appendItemError(items, 400, "mapper_parsing_exception", "failed to parse", "not_x_content_exception", cause);
      ++outcome.failedItems;
      continue;
    }
    // A strict mapping's refusal of an unmapped field first; then a value
    // that breaks a mapped type, in the words a real node gives (with its
    // cause); then whatever else the mapping refused.
    const bool refusedHere = i < refused.size() && refused[i].has_value();
    if (refusedHere && refused[i]->type != "mapper_parsing_exception") {
      appendItemError(items, 400, refused[i]->type, refused[i]->reason);
      ++outcome.failedItems;
      continue;
    }
    if (action.op != BulkOp::kDelete && action.fields != nullptr) {
      if (auto refusal = refuseFields(*action.fields, root.get_object().value_unsafe(), action.id)) {
        appendItemError(items, 400, "mapper_parsing_exception", refusal->reason, refusal->causeType,
                        refusal->causeReason);
        ++outcome.failedItems;
        continue;
      }
    }
    if (refusedHere) {
      appendItemError(items, 400, refused[i]->type, refused[i]->reason);
      ++outcome.failedItems;
      continue;
    }
    if (action.index != claimedIndex || action.type != claimedType) {
      if (auto other = store.claimType(action.index, action.type)) {
        appendItemError(items, 400, "illegal_argument_exception",
                        invalidTypeReason
                            ? "Invalid type: expecting [" + *other + "] but got [" + std::string(action.type) + "]"
                            : "Rejecting mapping update to [" + std::string(action.index) +
                                  "] as the final mapping would have more than 1 type: [" + *other + ", " +
                                  std::string(action.type) + "]");
        ++outcome.failedItems;
        continue;
      }
      claimedIndex = action.index;
      claimedType = action.type;
    }
    switch (action.op) {
      case BulkOp::kIndex: {
        WriteResult write = store.put(action.index, action.type, action.id, action.source);
        appendItemResult(items, write, write.created ? "created" : "updated", write.created ? 201 : 200);
        break;
      }
      case BulkOp::kCreate: {
        WriteResult write = store.create(action.index, action.type, action.id, action.source);
        if (write.created) {
          appendItemResult(items, write, "created", 201);
        } else {
          appendItemError(items, 409, "version_conflict_engine_exception",
                          "[" + std::string(action.type) + "][" + action.id +
                              "]: version conflict, document already exists (current version [" +
                              std::to_string(write.version) + "])");
          ++outcome.failedItems;
        }
        break;
      }
      case BulkOp::kDelete: {
        WriteResult write = store.remove(action.index, action.type, action.id);
        appendItemResult(items, write, write.created ? "deleted" : "not_found", write.created ? 200 : 404);
        break;
      }
      case BulkOp::kUpdate:
        break;
    }
  }
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  outcome.body.reserve(items.size() + 64);
  outcome.body += "{\"took\":";
  appendInt(outcome.body, took);
  outcome.body += outcome.failedItems > 0 ? ",\"errors\":true,\"items\":[" : ",\"errors\":false,\"items\":[";
  outcome.body += items;
  outcome.body += "]}";
  return outcome;
}

}  // namespace suggest::standin
