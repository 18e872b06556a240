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

// A reply as a bulk worker keeps it from commit to commit: the status of
// every item, and the error texts of only the items that carry them, so that
// what is kept for ten thousand items stays small.
struct CompactBulkReply {
  struct ItemError {
    size_t position;  // of the item in the reply
    std::string type;
    std::string reason;
  };
  bool errors = false;
  bool hasItems = false;
  std::vector<int> statuses;          // one per action, in the order of the body
  std::vector<ItemError> itemErrors;  // by position, ascending

  // The item at a position below statuses.size(), texts and all.
  BulkItem item(size_t position) const;
};

// The same, into a reply the caller keeps: its lists keep their storage, and
// nothing of the reply decoded into it before is left. A body buffer without
// kBulkReplyPadding to spare is grown by that much (once, for a buffer that
// is kept) and read in place. On failure `reply` holds nothing of use.
Status decodeBulkReplyInto(std::string& body, CompactBulkReply& reply);

}  // namespace suggest
