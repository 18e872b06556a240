// The bulk API: strict reading of an NDJSON bulk body, then applying its
// actions to the document store and writing Elasticsearch's bulk reply.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/es-standin/document_store.h"
#include "tools/es-standin/field_check.h"
#include "tools/es-standin/es_error.h"
#include "tools/es-standin/http_server.h"

namespace suggest::standin {

enum class BulkOp { kIndex, kCreate, kUpdate, kDelete };

struct BulkAction {
  BulkOp op = BulkOp::kIndex;
  int line = 0;  // the action line's number, from 1
  std::string_view index;  // into BulkRequest::names
  std::string_view type;
  std::string id;
  std::string_view source;  // into the request body; empty for delete
  const MappedFields* fields = nullptr;  // the target's checked fields, held by BulkRequest; null: none
};

struct BulkRequest {
  std::vector<BulkAction> actions;
  std::deque<std::string> names;  // the index and type names, each kept once
  std::vector<std::shared_ptr<const MappedFields>> fields;  // what the actions' `fields` point at
};

// The reply to a request, and what the request log records of it.
struct BulkOutcome {
  int status = 200;
  std::string body;
  int64_t failedItems = 0;
};

// Index and type given by the path (/{index}/_bulk, /{index}/{type}/_bulk),
// and how the cluster version treats mapping types (6.x by default).
struct BulkDefaults {
  std::string index;
  std::string type;
  bool typeRequired = true;    // an action without a type fails validation
  bool typeRefused = false;    // "_type" in an action line fails the whole request
  bool itemsCarryType = true;  // reply items name the type
};

// Reads the body of a bulk request. On a request-level fault (content type,
// framing, malformed or incomplete action lines, validation) returns false
// with the error reply in `rejection`.
bool parseBulk(const HttpRequest& http, const BulkDefaults& defaults, BulkRequest& request,
               BulkOutcome& rejection);

// Item failures injected by the fault controls: the first `items` actions
// (all when negative) fail with `status` and are not stored.
struct ItemFault {
  int status = 0;
  int64_t items = -1;
};

// Applies every action in order and writes the bulk reply; items name their
// type unless itemsCarryType is false. An action whose type is not the
// index's one type fails with 6.x's "Rejecting mapping update ... more than 1
// type" unless invalidTypeReason is set: then with 7.x's "Invalid type:
// expecting [one] but got [other]". An action whose document breaks a mapped
// field's type fails as the cluster says; one whose entry in refused holds an
// error (the index's mapping refused its document: an unmapped field of a
// strict mapping, say) fails with it. Neither is stored; refused may be empty.
BulkOutcome applyBulk(const BulkRequest& request, const ItemFault& fault, DocumentStore& store,
                      bool itemsCarryType = true, bool invalidTypeReason = false,
                      const std::vector<std::optional<ItemError>>& refused = {});

}  // namespace suggest::standin
