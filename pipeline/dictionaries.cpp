#include "pipeline/dictionaries.h"

#include <algorithm>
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

}  // namespace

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
