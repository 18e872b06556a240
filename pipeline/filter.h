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

// Longer than the index takes (60 bytes): such a keyword is always dropped,
// by this rule or by the sensitive one before it.
bool isTooLongKeyword(std::string_view keyword);

bool isAllDigit(std::string_view str);
bool isHotSearchWord(const Word& w);
bool isHighCartRatio(const Word& w);
bool isHighClickRatio(const Word& w);

}  // namespace suggest
