// The four reference dictionaries. Filled on the main thread at start-up by
// the loaders of dictionaries/, read without locks by every chunk task after.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pipeline/doc_id.h"

namespace suggest {

// What the four dictionaries say about one cleaned keyword.
struct KeywordFlags {
  bool isBrand = false;
  bool isCategory = false;
  bool isManual = false;
  bool isSensitive = false;
  int32_t manualValue = 0;  // the weight in manualMap when isManual
};

// The keys of all four dictionaries in one open-addressing table, so that a
// record is enriched with one lookup instead of four. It is a copy: built
// once the loaders are done, and not used once a dictionary's size changes.
class KeywordFlagsIndex {
 public:
  bool built() const { return !slots_.empty(); }
  // Null when no dictionary holds keyword.
  const KeywordFlags* find(std::string_view keyword) const;
  // The same for a caller that has the keyword's digest: the digest places
  // it, so the keyword is not hashed again, only compared on a digest match.
  const KeywordFlags* find(std::string_view keyword, const KeywordDigest& digest) const;

 private:
  friend struct ReferenceDictionaries;
  struct Entry {
    uint32_t keyOffset;
    uint32_t keyLength;
    KeywordFlags flags;
  };
  struct Slot {
    uint32_t hashTag;
    uint32_t entry;  // 1 + the entry's number; 0 for a free slot
  };
  // Places entry (1 + its number) at the first free slot from h on.
  static void place(std::vector<Slot>& slots, uint64_t h, uint32_t entry);
  const KeywordFlags* findIn(const std::vector<Slot>& slots, uint64_t h, std::string_view keyword) const;
  std::vector<Slot> slots_;  // a power of two, at most half full
  std::vector<Slot> digestSlots_;  // the same entries placed by their keys' digests
  std::vector<Entry> entries_;
  std::string keys_;  // every key, end to end
  size_t sizes_[4] = {};  // the dictionaries' sizes when it was built
};

struct ReferenceDictionaries {
  std::unordered_map<std::string, int64_t> brandMap;     // cleaned name -> brand id
  std::unordered_map<std::string, int64_t> categoryMap;  // cleaned name -> category id
  std::unordered_map<std::string, int32_t> manualMap;    // cleaned keyword -> weight
  std::unordered_set<std::string> sensitiveMap;          // cleaned keyword (value: true)

  // Builds the combined index from the four maps; the driver calls it once
  // the loaders are done, before any chunk task starts.
  void buildFlagsIndex();
  // The flags of keyword, from the combined index while it matches the maps,
  // else from the four maps themselves.
  KeywordFlags lookupFlags(std::string_view keyword) const;
  // The same, given the keyword's digest (keywordDigest), which the index
  // uses in place of a hash of its own.
  KeywordFlags lookupFlags(std::string_view keyword, const KeywordDigest& digest) const;

 private:
  bool flagsIndexUsable() const;
  KeywordFlagsIndex flagsIndex_;
};

// The process-wide dictionaries.
ReferenceDictionaries& referenceDictionaries();

// The dictionary dump form: "map[" key:value ... "]", keys in ascending byte
// order, one space between entries.
std::string dumpMap(const std::unordered_map<std::string, int64_t>& map);
std::string dumpMap(const std::unordered_map<std::string, int32_t>& map);
std::string dumpSet(const std::unordered_set<std::string>& set);  // values print as true

}  // namespace suggest
