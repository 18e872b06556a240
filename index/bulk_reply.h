// The decoded reply of the bulk API. Only "errors" and each item's status
// drive the indexer; an item's error type and reason are kept for reporting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace suggest {

struct BulkItem {
  int status = 0;
  std::string errorType;    // empty when the item has no error object
  std::string errorReason;
};

struct BulkReply {
  bool errors = false;    // at least one action failed
  bool hasItems = false;  // the reply held an "items" list
  std::vector<BulkItem> items;  // one per action, in the order of the body
};

// Bytes a reply buffer should hold beyond its text for decodeBulkReplyInPlace
// to read it where it is.
inline constexpr size_t kBulkReplyPadding = 64;

// Fails with a kParse error when the body is not a bulk reply.
Result<BulkReply> decodeBulkReply(std::string_view body);

// The same, without copying the body when its buffer has kBulkReplyPadding
// bytes to spare beyond its text.
Result<BulkReply> decodeBulkReplyInPlace(const std::string& body);

// The same into a reply the caller keeps from commit to commit: its item list
// keeps its storage, so that only an item with an error text too long to be
// held inline allocates. Nothing of the reply decoded before is left in it.
// A body buffer without kBulkReplyPadding to spare is grown by that much,
// once for a buffer that is kept, and read in place. On failure `reply`
// holds nothing of use.
Status decodeBulkReplyInto(std::string& body, BulkReply& reply);

}  // namespace suggest
