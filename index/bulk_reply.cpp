#include "index/bulk_reply.h"

#include <simdjson.h>

namespace suggest {
namespace {

Error decodeError(std::string_view what) {
  return Error("decode bulk reply: " + std::string(what), ErrorKind::kParse);
}

// The error member of an item: an object with "type" and "reason", or on
// some servers a plain text.
void readItemError(simdjson::dom::element error, BulkItem& item) {
  std::string_view text;
  if (error.get_string().get(text) == simdjson::SUCCESS) {
    item.errorReason = std::string(text);
    return;
  }
  if (error.at_key("type").get_string().get(text) == simdjson::SUCCESS) item.errorType = std::string(text);
  if (error.at_key("reason").get_string().get(text) == simdjson::SUCCESS) item.errorReason = std::string(text);
}

// One entry of "items": {"index": {..., "status": 201, ...}}.
Status readItem(simdjson::dom::element entry, BulkItem& item) {
  simdjson::dom::object wrapper;
  if (entry.get_object().get(wrapper) != simdjson::SUCCESS) return decodeError("item is not an object");
  for (auto operation : wrapper) {
    simdjson::dom::object result;
    if (operation.value.is_null()) continue;
    if (operation.value.get_object().get(result) != simdjson::SUCCESS) return decodeError("item result is not an object");
    for (auto field : result) {
      if (field.key == "status") {
        int64_t status = 0;
        if (field.value.get_int64().get(status) != simdjson::SUCCESS) return decodeError("item status is not an integer");
        item.status = static_cast<int>(status);
      } else if (field.key == "error" && !field.value.is_null()) {
        readItemError(field.value, item);
      }
    }
  }
  return Status::Ok();
}

}  // namespace

Result<BulkReply> decodeBulkReply(std::string_view body) {
  // Replies of 10,000 items run to a few MB; one parser per thread keeps its
  // buffers between commits.
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (auto e = parser.parse(body.data(), body.size()).get(doc); e != simdjson::SUCCESS) {
    return decodeError(simdjson::error_message(e));
  }
  simdjson::dom::object root;
  if (doc.get_object().get(root) != simdjson::SUCCESS) return decodeError("not an object");
  BulkReply reply;
  for (auto field : root) {
    if (field.key == "errors") {
      if (field.value.is_null()) continue;
      if (field.value.get_bool().get(reply.errors) != simdjson::SUCCESS) return decodeError("\"errors\" is not a boolean");
    } else if (field.key == "items") {
      if (field.value.is_null()) continue;
      simdjson::dom::array items;
      if (field.value.get_array().get(items) != simdjson::SUCCESS) return decodeError("\"items\" is not a list");
      reply.hasItems = true;
      reply.items.clear();
      reply.items.reserve(items.size());
      for (auto entry : items) {
        BulkItem item;
        if (Status s = readItem(entry, item); !s.ok()) return s.error();
        reply.items.push_back(std::move(item));
      }
    }
  }
  return reply;
}

}  // namespace suggest
