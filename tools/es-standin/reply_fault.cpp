#include "tools/es-standin/reply_fault.h"

#include <algorithm>

#include "tools/es-standin/json_text.h"

namespace suggest::standin {

std::optional<ReplyShape> parseReplyShape(std::string_view name) {
  if (name == "empty") return ReplyShape::kEmptyObject;
  if (name == "acknowledged") return ReplyShape::kAcknowledged;
  if (name == "cut") return ReplyShape::kCutItems;
  if (name == "bare") return ReplyShape::kBareStatus;
  return std::nullopt;
}

std::string faultyBulkReply(const ReplyFault& fault, const BulkRequest& request) {
  switch (fault.shape) {
    case ReplyShape::kEmptyObject: return "{}";
    case ReplyShape::kAcknowledged: return "{\"acknowledged\":true}";
    case ReplyShape::kCutItems:
    case ReplyShape::kBareStatus: break;
  }
  const bool bare = fault.shape == ReplyShape::kBareStatus;
  const int64_t all = static_cast<int64_t>(request.actions.size());
  const int64_t kept = bare ? all : fault.items < 0 ? all / 2 : std::min(fault.items, all);
  std::string body = fault.errors || bare ? "{\"took\":1,\"errors\":true,\"items\":[" : "{\"took\":1,\"errors\":false,\"items\":[";
  for (int64_t i = 0; i < kept; ++i) {
    if (i > 0) body += ',';
    body += "{\"index\":{\"_id\":";
    appendJsonString(body, request.actions[static_cast<size_t>(i)].id);
    body += ",\"status\":";
    appendInt(body, bare ? fault.status : 201);
    body += "}}";
  }
  body += "]}";
  return body;
}

}  // namespace suggest::standin
