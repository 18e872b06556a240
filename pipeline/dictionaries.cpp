#include "pipeline/dictionaries.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace suggest {
namespace {

template <typename Map>
std::string dumpSorted(const Map& map) {
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& e : map) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(),
            [](auto* a, auto* b) { return a->first < b->first; });
  std::string out = "map[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ' ';
    out += entries[i]->first;
    out += ':';
    out += fmt::format_int(entries[i]->second).str();
  }
  out += ']';
  return out;
}

// A quick multiply-and-fold hash of the key bytes, eight at a time. The
// table holds only dictionary keys, which come from the shop's own data, so
// no caller can crowd one probe sequence.
uint64_t hashKey(std::string_view key) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const char* p = key.data();
  size_t n = key.size();
  uint64_t h = 0x243F6A8885A308D3ull ^ (n * kMul);
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  }
  if (n > 0) {
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  }
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

// A digest is already well mixed: its first eight bytes serve as the hash.
uint64_t hashDigest(const KeywordDigest& digest) {
  uint64_t h;
  std::memcpy(&h, digest.data(), sizeof h);
  return h;
}

std::array<size_t, 4> sizesOf(const ReferenceDictionaries& d) {
  return {d.brandMap.size(), d.categoryMap.size(), d.manualMap.size(), d.sensitiveMap.size()};
}

}  // namespace

void KeywordFlagsIndex::place(std::vector<Slot>& slots, uint64_t h, uint32_t entry) {
  const size_t mask = slots.size() - 1;
  size_t i = h & mask;
  while (slots[i].entry != 0) i = (i + 1) & mask;
  slots[i] = {static_cast<uint32_t>(h >> 32), entry};
}

const KeywordFlags* KeywordFlagsIndex::find(std::string_view keyword) const {
  return findIn(slots_, hashKey(keyword), keyword);
}

const KeywordFlags* KeywordFlagsIndex::find(std::string_view keyword, const KeywordDigest& digest) const {
  return findIn(digestSlots_, hashDigest(digest), keyword);
}

const KeywordFlags* KeywordFlagsIndex::findIn(const std::vector<Slot>& slots, uint64_t h,
                                              std::string_view keyword) const {
  const uint32_t tag = static_cast<uint32_t>(h >> 32);
  const size_t mask = slots.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots[i];
    if (slot.entry == 0) return nullptr;
    if (slot.hashTag != tag) continue;
    const Entry& e = entries_[slot.entry - 1];
    if (e.keyLength == keyword.size() &&
        std::memcmp(keys_.data() + e.keyOffset, keyword.data(), keyword.size()) == 0) {
      return &e.flags;
    }
  }
}

void ReferenceDictionaries::buildFlagsIndex() {
  std::unordered_map<std::string_view, KeywordFlags> merged;
  for (const auto& [key, id] : brandMap) merged[key].isBrand = true;
  for (const auto& [key, id] : categoryMap) merged[key].isCategory = true;
  for (const auto& [key, weight] : manualMap) {
    KeywordFlags& f = merged[key];
    f.isManual = true;
    f.manualValue = weight;
  }
  for (const std::string& key : sensitiveMap) merged[key].isSensitive = true;

  KeywordFlagsIndex index;
  index.slots_.assign(std::bit_ceil(2 * merged.size() + 2), KeywordFlagsIndex::Slot{0, 0});
  index.digestSlots_ = index.slots_;
  index.entries_.reserve(merged.size());
  size_t keyBytes = 0;
  for (const auto& [key, flags] : merged) keyBytes += key.size();
  index.keys_.reserve(keyBytes);
  for (const auto& [key, flags] : merged) {
    index.entries_.push_back({static_cast<uint32_t>(index.keys_.size()),
                              static_cast<uint32_t>(key.size()), flags});
    index.keys_ += key;
    const auto entry = static_cast<uint32_t>(index.entries_.size());
    KeywordFlagsIndex::place(index.slots_, hashKey(key), entry);
    KeywordFlagsIndex::place(index.digestSlots_, hashDigest(keywordDigest(key)), entry);
  }
  const std::array<size_t, 4> sizes = sizesOf(*this);
  std::copy(sizes.begin(), sizes.end(), index.sizes_);
  flagsIndex_ = std::move(index);
}

bool ReferenceDictionaries::flagsIndexUsable() const {
  const std::array<size_t, 4> sizes = sizesOf(*this);
  return flagsIndex_.built() && std::equal(sizes.begin(), sizes.end(), flagsIndex_.sizes_);
}

KeywordFlags ReferenceDictionaries::lookupFlags(std::string_view keyword, const KeywordDigest& digest) const {
  if (!flagsIndexUsable()) return lookupFlags(keyword);
  const KeywordFlags* found = flagsIndex_.find(keyword, digest);
  return found ? *found : KeywordFlags{};
}

KeywordFlags ReferenceDictionaries::lookupFlags(std::string_view keyword) const {
  if (flagsIndexUsable()) {
    const KeywordFlags* found = flagsIndex_.find(keyword);
    return found ? *found : KeywordFlags{};
  }
  // Not indexed (or changed since): the four maps, looked up one by one.
  const std::string key(keyword);
  KeywordFlags flags;
  flags.isBrand = brandMap.contains(key);
  flags.isCategory = categoryMap.contains(key);
  if (auto it = manualMap.find(key); it != manualMap.end()) {
    flags.isManual = true;
    flags.manualValue = it->second;
  }
  flags.isSensitive = sensitiveMap.contains(key);
  return flags;
}

ReferenceDictionaries& referenceDictionaries() {
  static ReferenceDictionaries dictionaries;
  return dictionaries;
}

std::string dumpMap(const std::unordered_map<std::string, int64_t>& map) { return dumpSorted(map); }
std::string dumpMap(const std::unordered_map<std::string, int32_t>& map) { return dumpSorted(map); }

std::string dumpSet(const std::unordered_set<std::string>& set) {
  std::vector<std::string_view> keys(set.begin(), set.end());
  std::sort(keys.begin(), keys.end());
  std::string out = "map[";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ' ';
    out += keys[i];
    out += ":true";
  }
  out += ']';
  return out;
}

}  // namespace suggest
