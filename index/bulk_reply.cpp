#include "index/bulk_reply.h"

#include <simdjson.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

namespace suggest {
namespace {

namespace od = simdjson::ondemand;

static_assert(kBulkReplyPadding >= simdjson::SIMDJSON_PADDING);

Error decodeError(std::string_view what) {
  return Error("decode bulk reply: " + std::string(what), ErrorKind::kParse);
}

// Parsers are lent out for one decode at a time. Decoding takes a small part
// of a commit, so a few parsers serve every worker; a parser that grew past
// the cap on an outsized reply is dropped rather than kept.
class ParserPool {
 public:
  std::unique_ptr<od::parser> take() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        std::unique_ptr<od::parser> parser = std::move(idle_.back());
        idle_.pop_back();
        return parser;
      }
    }
    return std::make_unique<od::parser>();
  }

  void give(std::unique_ptr<od::parser> parser) {
    if (parser->capacity() > kMaxKeptCapacity) return;
    std::lock_guard<std::mutex> lock(mu_);
    idle_.push_back(std::move(parser));
  }

 private:
  static constexpr size_t kMaxKeptCapacity = 16 << 20;
  std::mutex mu_;
  std::vector<std::unique_ptr<od::parser>> idle_;
};

ParserPool& parsers() {
  static ParserPool* pool = new ParserPool;  // outlives the workers
  return *pool;
}

// The error member of an item: an object with "type" and "reason", or on
// some servers a plain text.
Status readItemError(od::value error, BulkItem& item) {
  od::json_type type;
  if (error.type().get(type) != simdjson::SUCCESS) return decodeError("item error is not JSON");
  std::string_view text;
  if (type == od::json_type::string) {
    if (error.get_string().get(text) != simdjson::SUCCESS) return decodeError("item error is not a text");
    item.errorReason = std::string(text);
    return Status::Ok();
  }
  if (type != od::json_type::object) return Status::Ok();
  od::object object;
  if (error.get_object().get(object) != simdjson::SUCCESS) return decodeError("item error is not an object");
  for (auto member : object) {
    od::field field;
    if (std::move(member).get(field) != simdjson::SUCCESS) return decodeError("item error is not an object");
    std::string* into = field.key() == "type" ? &item.errorType : field.key() == "reason" ? &item.errorReason : nullptr;
    if (into && field.value().get_string().get(text) == simdjson::SUCCESS) *into = std::string(text);
  }
  return Status::Ok();
}

// The result of one action: {..., "status": 201, ...}.
Status readItemResult(od::value value, BulkItem& item) {
  od::object result;
  if (value.get_object().get(result) != simdjson::SUCCESS) return decodeError("item result is not an object");
  for (auto member : result) {
    od::field field;
    if (std::move(member).get(field) != simdjson::SUCCESS) return decodeError("item result is not an object");
    if (field.key() == "status") {
      int64_t status = 0;
      if (field.value().get_int64().get(status) != simdjson::SUCCESS) return decodeError("item status is not an integer");
      item.status = static_cast<int>(status);
    } else if (field.key() == "error") {
      bool null = false;
      if (field.value().is_null().get(null) != simdjson::SUCCESS) return decodeError("item error is not JSON");
      if (!null) {
        if (Status s = readItemError(field.value(), item); !s.ok()) return s;
      }
    }
  }
  return Status::Ok();
}

// One entry of "items": {"index": {..., "status": 201, ...}}.
Status readItem(od::value entry, BulkItem& item) {
  od::object wrapper;
  if (entry.get_object().get(wrapper) != simdjson::SUCCESS) return decodeError("item is not an object");
  for (auto member : wrapper) {
    od::field operation;
    if (std::move(member).get(operation) != simdjson::SUCCESS) return decodeError("item is not an object");
    bool null = false;
    if (operation.value().is_null().get(null) != simdjson::SUCCESS) return decodeError("item result is not an object");
    if (null) continue;
    if (Status s = readItemResult(operation.value(), item); !s.ok()) return s;
  }
  return Status::Ok();
}

// Where decoded items go: a BulkReply keeps each whole, a CompactBulkReply
// its status, and its texts only when it has any.
void clearItems(BulkReply& reply) { reply.items.clear(); }
void clearItems(CompactBulkReply& reply) {
  reply.statuses.clear();
  reply.itemErrors.clear();
}

Status readItemInto(od::value entry, BulkReply& reply) { return readItem(entry, reply.items.emplace_back()); }

Status readItemInto(od::value entry, CompactBulkReply& reply) {
  BulkItem item;
  if (Status s = readItem(entry, item); !s.ok()) return s;
  if (!item.errorType.empty() || !item.errorReason.empty()) {
    reply.itemErrors.push_back({reply.statuses.size(), std::move(item.errorType), std::move(item.errorReason)});
  }
  reply.statuses.push_back(item.status);
  return Status::Ok();
}

template <typename Reply>
Status readItems(od::value value, Reply& reply) {
  od::array items;
  if (value.get_array().get(items) != simdjson::SUCCESS) return decodeError("\"items\" is not a list");
  reply.hasItems = true;
  clearItems(reply);
  for (auto element : items) {
    od::value entry;
    if (std::move(element).get(entry) != simdjson::SUCCESS) return decodeError("\"items\" is not a list");
    if (Status s = readItemInto(entry, reply); !s.ok()) return s;
  }
  return Status::Ok();
}

// Reads the members that matter and skips the rest without building a tree.
template <typename Reply>
Status decodePadded(od::parser& parser, simdjson::padded_string_view body, Reply& reply) {
  reply.errors = false;
  reply.hasItems = false;
  clearItems(reply);  // the lists keep their storage
  od::document doc;
  if (auto e = parser.iterate(body).get(doc); e != simdjson::SUCCESS) return decodeError(simdjson::error_message(e));
  od::object root;
  if (doc.get_object().get(root) != simdjson::SUCCESS) return decodeError("not an object");
  for (auto member : root) {
    od::field field;
    if (auto e = std::move(member).get(field); e != simdjson::SUCCESS) return decodeError(simdjson::error_message(e));
    const bool isErrors = field.key() == "errors";
    if (!isErrors && !(field.key() == "items")) continue;
    bool null = false;
    if (auto e = field.value().is_null().get(null); e != simdjson::SUCCESS) return decodeError(simdjson::error_message(e));
    if (null) continue;
    if (isErrors) {
      if (field.value().get_bool().get(reply.errors) != simdjson::SUCCESS) return decodeError("\"errors\" is not a boolean");
    } else if (Status s = readItems(field.value(), reply); !s.ok()) {
      return s;
    }
  }
  // Past the root object there must be nothing left to read.
  if (doc.current_location().error() == simdjson::SUCCESS) return decodeError("trailing content after the reply");
  return Status::Ok();
}

template <typename Reply>
Status decodeWithPooledParser(simdjson::padded_string_view body, Reply& reply) {
  std::unique_ptr<od::parser> parser = parsers().take();
  Status decoded = decodePadded(*parser, body, reply);
  parsers().give(std::move(parser));
  return decoded;
}

Result<BulkReply> decodeToValue(simdjson::padded_string_view body) {
  BulkReply reply;
  if (Status s = decodeWithPooledParser(body, reply); !s.ok()) return s;
  return reply;
}

bool hasPadding(const std::string& body) { return body.capacity() - body.size() >= kBulkReplyPadding; }

simdjson::padded_string_view inPlace(const std::string& body) {
  return simdjson::padded_string_view(body.data(), body.size(), body.capacity());
}

}  // namespace

Result<BulkReply> decodeBulkReply(std::string_view body) {
  const simdjson::padded_string copy(body);
  return decodeToValue(copy);
}

Result<BulkReply> decodeBulkReplyInPlace(const std::string& body) {
  if (!hasPadding(body)) return decodeBulkReply(body);
  return decodeToValue(inPlace(body));
}

Status decodeBulkReplyInto(std::string& body, CompactBulkReply& reply) {
  if (!hasPadding(body)) body.reserve(body.size() + kBulkReplyPadding);
  return decodeWithPooledParser(inPlace(body), reply);
}

BulkItem CompactBulkReply::item(size_t position) const {
  BulkItem item{statuses[position], "", ""};
  auto error = std::lower_bound(itemErrors.begin(), itemErrors.end(), position,
                                [](const ItemError& e, size_t p) { return e.position < p; });
  if (error != itemErrors.end() && error->position == position) {
    item.errorType = error->type;
    item.errorReason = error->reason;
  }
  return item;
}

}  // namespace suggest
