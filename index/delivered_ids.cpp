#include "index/delivered_ids.h"

#include "pipeline/doc_id.h"

namespace suggest {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The digest that 32 lower-case hex digits spell, as the document ids are
// written; any other id is keyed by its own digest.
KeywordDigest idKey(std::string_view id) {
  KeywordDigest key{};
  if (id.size() != 2 * key.size()) return keywordDigest(id);
  for (size_t i = 0; i < key.size(); ++i) {
    const int high = hexDigit(id[2 * i]), low = hexDigit(id[2 * i + 1]);
    if (high < 0 || low < 0) return keywordDigest(id);
    key[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return key;
}

}  // namespace

void DeliveredIds::add(std::string_view id) { ids_.recordIfLarger(idKey(id), 1); }

std::string_view actionLineId(std::string_view lines) {
  constexpr std::string_view kKey = "\"_id\":\"";
  const size_t at = lines.find(kKey);
  if (at == std::string_view::npos) return {};
  const size_t begin = at + kKey.size();
  const size_t end = lines.find('"', begin);
  return end == std::string_view::npos ? std::string_view() : lines.substr(begin, end - begin);
}

}  // namespace suggest
