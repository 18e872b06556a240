#include "pipeline/filter.h"

#include <array>
#include <bit>
#include <bitset>

#include "support/unicode10.h"
#include "support/utf8.h"

namespace suggest {
namespace {

// Keywords with these beginnings stay out of the index unless a dictionary
// names them; tried in this order, byte for byte.
constexpr std::array<std::string_view, 13> prefixFilterArr = {
    "https://",        // web address
    "http://",         // web address
    "dg",              // abbreviation of a brand name
    "d & g",           // the same, with spaces
    "dolce&gabbana",   // that brand's name
    "dolce & gabbana", // that brand's name, with spaces
    "杜嘉班纳",        // that brand's name in Chinese characters
    "避孕",            // contraception
    "情趣",            // erotic goods
    "cucci",           // misspelling of another brand's name
    "乒乓球",          // table tennis
    "cuccl",           // misspelling of the same brand's name
    "gucii",           // misspelling of the same brand's name
};

constexpr size_t kMaxKeywordBytes = 60;
constexpr size_t kMaxNumberBytes = 6;

// For each first byte, the prefixes that start with it: bit i stands for
// prefixFilterArr[i]. Most keywords start with a byte that no prefix does.
constexpr std::array<uint16_t, 256> kPrefixesByFirstByte = [] {
  static_assert(prefixFilterArr.size() <= 16);
  std::array<uint16_t, 256> t{};
  for (size_t i = 0; i < prefixFilterArr.size(); ++i) {
    t[static_cast<unsigned char>(prefixFilterArr[i][0])] |= static_cast<uint16_t>(1u << i);
  }
  return t;
}();

bool hasFilteredPrefix(std::string_view keyword) {
  if (keyword.empty()) return false;
  for (uint32_t bits = kPrefixesByFirstByte[static_cast<unsigned char>(keyword[0])]; bits != 0; bits &= bits - 1) {
    const std::string_view prefix = prefixFilterArr[static_cast<size_t>(std::countr_zero(bits))];
    // Every prefix has two bytes or more: the second rules out most of the
    // rest without a call to memcmp.
    if (keyword.size() >= prefix.size() && keyword[1] == prefix[1] && keyword.starts_with(prefix)) return true;
  }
  return false;
}

// At most one code point, without counting the whole text.
bool isAtMostOneCharacter(std::string_view keyword) {
  return keyword.empty() || decodeUtf8At(keyword, 0).length == keyword.size();
}

// Nd of the BMP as bits: most keywords start with a Chinese character, and
// one bit costs less than a search of Nd's ranges.
const std::bitset<0x10000>& bmpDecimalDigits() {
  static const std::bitset<0x10000> digits = [] {
    std::bitset<0x10000> bits;
    for (char32_t cp = 0; cp < 0x10000; ++cp) bits[cp] = isDecimalDigit(cp);
    return bits;
  }();
  return digits;
}

}  // namespace

std::string_view filterRuleName(FilterRule rule) {
  switch (rule) {
    case FilterRule::kPass: return "pass";
    case FilterRule::kSensitive: return "sensitive";
    case FilterRule::kOneCharacter: return "one character";
    case FilterRule::kTooLong: return "too long";
    case FilterRule::kLongNumber: return "long number";
    case FilterRule::kNoSearchOrClick: return "no search or click";
    case FilterRule::kPrefix: return "prefix";
    case FilterRule::kLowQualityHot: return "low quality when hot";
    case FilterRule::kLowQualityRare: return "low quality when rare";
  }
  return "unknown";
}

bool isTooLongKeyword(std::string_view keyword) { return keyword.size() > kMaxKeywordBytes; }

bool isAllDigit(std::string_view str) {
  const std::bitset<0x10000>& bmpDigits = bmpDecimalDigits();
  for (size_t pos = 0; pos < str.size();) {
    const DecodedCodePoint d = decodeUtf8At(str, pos);
    // Up to U+00FF only ASCII digits count; above, Unicode 10.0's Nd, which
    // holds the full-width digits. An undecodable byte reads as U+FFFD.
    const bool digit = d.codePoint <= 0xFF    ? (d.codePoint >= U'0' && d.codePoint <= U'9')
                       : d.codePoint < 0x10000 ? bmpDigits[d.codePoint]
                                               : isDecimalDigit(d.codePoint);
    if (!digit) return false;
    pos += d.length;
  }
  return true;
}

bool isHotSearchWord(const Word& w) { return w.YearCount > 50 || w.WeekCount > 5; }

bool isHighCartRatio(const Word& w) {
  return w.YearCartRatio > 0.025 || w.WeekCartRatio > 0.025 || w.YearClickRatio > 0.1 ||
         w.WeekClickRatio > 0.1;
}

bool isHighClickRatio(const Word& w) {
  if (w.YearCount < 5 && w.YearCartCount == 0 && w.YearClickRatio < 0.6) return false;
  return w.YearClickRatio > 0.2 || w.WeekClickRatio > 0.2 || w.YearCartCount >= 1;
}

FilterRule filterRule(const Word& w) {
  const std::string_view keyword = w.Keyword;
  if (w.IsSensitive) return FilterRule::kSensitive;
  if (isAtMostOneCharacter(keyword)) return FilterRule::kOneCharacter;
  if (isTooLongKeyword(keyword)) return FilterRule::kTooLong;
  if (keyword.size() > kMaxNumberBytes && isAllDigit(keyword)) return FilterRule::kLongNumber;
  // Dictionary words skip the volume, prefix and quality tests.
  if (w.IsBrand || w.IsCategory || w.IsManual) return FilterRule::kPass;
  if (w.YearCount == 0 || w.YearClickCount == 0) return FilterRule::kNoSearchOrClick;
  if (hasFilteredPrefix(keyword)) return FilterRule::kPrefix;
  if (isHotSearchWord(w)) {
    return isHighCartRatio(w) ? FilterRule::kPass : FilterRule::kLowQualityHot;
  }
  return isHighClickRatio(w) ? FilterRule::kPass : FilterRule::kLowQualityRare;
}

}  // namespace suggest
