// Bulk replies that confirm less than was sent, as a proxy in front of the
// cluster or a cut connection may give them: "{}", {"acknowledged":true},
// or a reply whose "items" stop early; and items that carry a status without
// an error object. The actions are applied all the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/es-standin/bulk.h"

namespace suggest::standin {

enum class ReplyShape { kEmptyObject, kAcknowledged, kCutItems, kBareStatus };

// "empty", "acknowledged", "cut" or "bare".
std::optional<ReplyShape> parseReplyShape(std::string_view name);

struct ReplyFault {
  ReplyShape shape = ReplyShape::kEmptyObject;
  int64_t requests = 0;  // how many of the next bulk requests get it
  int64_t items = -1;    // for kCutItems: items kept; negative: half of them
  bool errors = false;   // for kCutItems: the "errors" flag of the reply
  int status = 404;      // for kBareStatus: every item's status, with "errors" true
};

// The reply that goes instead of the real one.
std::string faultyBulkReply(const ReplyFault& fault, const BulkRequest& request);

}  // namespace suggest::standin
