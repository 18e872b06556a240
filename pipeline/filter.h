// The quality rules that keep a record out of the index.
#pragma once

#include <cstddef>
#include <string_view>

#include "pipeline/word.h"

namespace suggest {

// Which rule decided, in the order the rules are tried. kPass: the record
// goes to the index.
enum class FilterRule {
  kPass = 0,
  kSensitive,
  kOneCharacter,
  kTooLong,
  kLongNumber,
  kNoSearchOrClick,
  kPrefix,
  kLowQualityHot,
  kLowQualityRare,
};
inline constexpr size_t kFilterRuleCount = 9;

// Short name of a rule for the run summary ("sensitive", "one character" ...).
std::string_view filterRuleName(FilterRule rule);

FilterRule filterRule(const Word& w);
inline bool isFilterWord(const Word& w) { return filterRule(w) != FilterRule::kPass; }

bool isAllDigit(std::string_view str);
bool isHotSearchWord(const Word& w);
bool isHighCartRatio(const Word& w);
bool isHighClickRatio(const Word& w);

}  // namespace suggest
