// The bulk reply decoder on any body: a reply or an error, never a crash;
// and the compact form a worker keeps says what the whole one says.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "index/bulk_reply.h"

namespace {

bool sameReply(const suggest::BulkReply& whole, const suggest::CompactBulkReply& compact) {
  if (whole.errors != compact.errors || whole.hasItems != compact.hasItems) return false;
  if (whole.items.size() != compact.statuses.size()) return false;
  for (size_t i = 0; i < whole.items.size(); ++i) {
    const suggest::BulkItem item = compact.item(i);
    const suggest::BulkItem& expected = whole.items[i];
    if (item.status != expected.status || item.errorType != expected.errorType ||
        item.errorReason != expected.errorReason) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto reply = suggest::decodeBulkReply(text);
  if (reply.ok() && !reply->hasItems && !reply->items.empty()) std::abort();

  // Into one reply kept from input to input, as a worker keeps one from commit to commit.
  static suggest::CompactBulkReply kept;
  std::string body(text);
  const bool keptOk = suggest::decodeBulkReplyInto(body, kept).ok();
  if (keptOk != reply.ok() || (keptOk && !sameReply(*reply, kept))) std::abort();
  return 0;
}
