// The four reference dictionaries. Filled on the main thread at start-up by
// the loaders of dictionaries/, read without locks by every chunk task after.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace suggest {

struct ReferenceDictionaries {
  std::unordered_map<std::string, int64_t> brandMap;     // cleaned name -> brand id
  std::unordered_map<std::string, int64_t> categoryMap;  // cleaned name -> category id
  std::unordered_map<std::string, int32_t> manualMap;    // cleaned keyword -> weight
  std::unordered_set<std::string> sensitiveMap;          // cleaned keyword (value: true)
};

// The process-wide dictionaries.
ReferenceDictionaries& referenceDictionaries();

// The dictionary dump form: "map[" key:value ... "]", keys in ascending byte
// order, one space between entries.
std::string dumpMap(const std::unordered_map<std::string, int64_t>& map);
std::string dumpMap(const std::unordered_map<std::string, int32_t>& map);
std::string dumpSet(const std::unordered_set<std::string>& set);  // values print as true

}  // namespace suggest
