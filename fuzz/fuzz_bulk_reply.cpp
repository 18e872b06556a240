// The bulk reply decoder on any body: a reply or an error, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "index/bulk_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reply = suggest::decodeBulkReply(std::string_view(reinterpret_cast<const char*>(data), size));
  if (reply.ok() && !reply->hasItems && !reply->items.empty()) std::abort();
  return 0;
}
