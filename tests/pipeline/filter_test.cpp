#include "pipeline/filter.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace suggest {
namespace {

struct Counts {
  int32_t yearCount = 0, yearClicks = 0, yearCarts = 0;
  int32_t weekCount = 0, weekClicks = 0, weekCarts = 0;
};
enum Flags : unsigned { kNone = 0, kBrand = 1, kCategory = 2, kManual = 4, kSensitive = 8 };

// A record as enrichment leaves it: the stored ratios carry their weights.
Word record(std::string keyword, Counts c, unsigned flags = kNone) {
  auto ratio = [](int32_t n, int32_t d) { return n == 0 || d == 0 ? 0.0 : double(n) / double(d); };
  Word w;
  w.Keyword = std::move(keyword);
  w.YearClickCount = c.yearClicks;
  w.YearCartCount = c.yearCarts;
  w.YearCount = c.yearCount;
  w.WeekClickCount = c.weekClicks;
  w.WeekCartCount = c.weekCarts;
  w.WeekCount = c.weekCount;
  w.YearClickRatio = ratio(c.yearClicks, c.yearCount);
  w.YearCartRatio = ratio(c.yearCarts, c.yearCount) * 3.0;
  w.WeekClickRatio = ratio(c.weekClicks, c.weekCount) * 2.0;
  w.WeekCartRatio = ratio(c.weekCarts, c.weekCount) * 3.0;
  w.IsBrand = flags & kBrand;
  w.IsCategory = flags & kCategory;
  w.IsManual = flags & kManual;
  w.IsSensitive = flags & kSensitive;
  return w;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Searched and clicked well enough to pass every quality test.
constexpr Counts kGood{.yearCount = 100, .yearClicks = 50};

TEST(FilterTest, RulesInOrder) {
  using R = FilterRule;
  const struct {
    Word w;
    FilterRule rule;
  } cases[] = {
      {record("gucci bag", kGood), R::kPass},
      // Sensitivity and shape come before the dictionaries.
      {record("gucci", kGood, kBrand | kSensitive), R::kSensitive},
      {record("a", kGood, kBrand), R::kOneCharacter},
      {record("包", kGood, kBrand), R::kOneCharacter},
      {record("\xff", kGood), R::kOneCharacter},
      {record("\xe5\x8c", kGood), R::kPass},  // two undecodable bytes, two characters
      {record(repeat("包", 20), kGood), R::kPass},
      {record(repeat("包", 21), kGood, kBrand), R::kTooLong},
      {record(repeat("a", 61), kGood), R::kTooLong},
      {record("1234567", kGood, kBrand), R::kLongNumber},
      {record("123456", kGood), R::kPass},
      {record("123456", {}), R::kNoSearchOrClick},
      {record("３３３", kGood), R::kLongNumber},
      {record("١٢٣", kGood), R::kPass},  // Arabic-Indic digits are Nd but only 6 bytes
      {record("١٢٣٤", kGood), R::kLongNumber},
      {record("12345678a", kGood), R::kPass},
      {record("²²²²", kGood), R::kPass},  // superscripts below U+0100 are no digits
      // Dictionary words skip the volume, prefix and quality tests.
      {record("gucci", {}, kBrand), R::kPass},
      {record("dg bag", {}, kBrand), R::kPass},
      {record("dresses", {.yearCount = 1}, kCategory), R::kPass},
      {record("dresses", {.yearCount = 1000}, kManual), R::kPass},
      {record("shoes", {.yearCount = 10}), R::kNoSearchOrClick},
      {record("shoes", {.yearClicks = 3}), R::kNoSearchOrClick},
      // Prefixes, byte for byte.
      {record("dg", {}), R::kNoSearchOrClick},
      {record("dg", kGood), R::kPrefix},
      {record("dgk bag", kGood), R::kPrefix},
      {record("http://x.cn", kGood), R::kPrefix},
      {record("https://x.cn", kGood), R::kPrefix},
      {record("d & g bag", kGood), R::kPrefix},
      {record("d&g bag", kGood), R::kPass},
      {record("dolce&gabbana", kGood), R::kPrefix},
      {record("dolce & gabbana bag", kGood), R::kPrefix},
      {record("杜嘉班纳包", kGood), R::kPrefix},
      {record("避孕套", kGood), R::kPrefix},
      {record("情趣内衣", kGood), R::kPrefix},
      {record("cucci bag", kGood), R::kPrefix},
      {record("乒乓球拍", kGood), R::kPrefix},
      {record("cuccl", kGood), R::kPrefix},
      {record("gucii", kGood), R::kPrefix},
      {record("乒乓", kGood), R::kPass},
      {record("a dg", kGood), R::kPass},
      // Frequently searched: the ratio test of hot keywords.
      {record("shoes", {.yearCount = 1200, .yearClicks = 100, .weekCount = 3}), R::kLowQualityHot},
      {record("shoes", {.yearCount = 1200, .yearClicks = 121, .weekCount = 3}), R::kPass},
      {record("shoes", {.yearCount = 1200, .yearClicks = 10, .yearCarts = 11, .weekCount = 3}), R::kPass},
      {record("shoes", {.yearCount = 1200, .yearClicks = 10, .yearCarts = 9, .weekCount = 3}),
       R::kLowQualityHot},
      {record("shoes", {.yearCount = 50, .yearClicks = 1, .weekCount = 6, .weekClicks = 1}), R::kPass},
      {record("shoes", {.yearCount = 50, .yearClicks = 1, .weekCount = 6}), R::kLowQualityHot},
      {record("shoes", {.yearCount = 51, .yearClicks = 1}), R::kLowQualityHot},
      {record("shoes", {.yearCount = 1000, .yearClicks = 1, .weekCount = 100, .weekCarts = 1}),
       R::kPass},  // weekly cart ratio 0.03 > 0.025
      // Rarely searched: the guard, then the click and cart test.
      {record("shoes", {.yearCount = 4, .yearClicks = 2}), R::kLowQualityRare},
      {record("shoes", {.yearCount = 4, .yearClicks = 3}), R::kPass},
      {record("shoes", {.yearCount = 50, .yearClicks = 1, .weekCount = 5}), R::kLowQualityRare},
      {record("shoes", {.yearCount = 50, .yearClicks = 1, .yearCarts = 1, .weekCount = 5}), R::kPass},
      {record("shoes", {.yearCount = 50, .yearClicks = 1, .weekCount = 5, .weekClicks = 1}),
       R::kPass},  // weekly click ratio 0.4
      {record("shoes", {.yearCount = 10, .yearClicks = 2}), R::kLowQualityRare},  // 0.2 is not above 0.2
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filterRuleName(filterRule(c.w)), filterRuleName(c.rule))
        << c.w.Keyword << " year " << c.w.YearCount << "/" << c.w.YearClickCount << "/"
        << c.w.YearCartCount << " week " << c.w.WeekCount << "/" << c.w.WeekClickCount;
    EXPECT_EQ(isFilterWord(c.w), c.rule != R::kPass);
  }
}

TEST(FilterTest, HotSearchThresholds) {
  EXPECT_TRUE(isHotSearchWord(record("ab", {.yearCount = 51})));
  EXPECT_FALSE(isHotSearchWord(record("ab", {.yearCount = 50, .weekCount = 5})));
  EXPECT_TRUE(isHotSearchWord(record("ab", {.yearCount = 50, .weekCount = 6})));
  EXPECT_FALSE(isHotSearchWord(record("ab", {.yearCount = -7, .weekCount = -1})));
}

TEST(FilterTest, AllDigit) {
  EXPECT_TRUE(isAllDigit(""));
  EXPECT_TRUE(isAllDigit("0123456789"));
  EXPECT_TRUE(isAllDigit("１２３"));
  EXPECT_FALSE(isAllDigit("12 3"));
  EXPECT_FALSE(isAllDigit("\xef\xbc\x91\xff"));  // full-width one, then a stray byte
  EXPECT_FALSE(isAllDigit("一二三"));            // Chinese numerals are not Nd
}

TEST(FilterTest, RuleNames) {
  const char* names[] = {"pass", "sensitive", "one character", "too long", "long number",
                         "no search or click", "prefix", "low quality when hot",
                         "low quality when rare"};
  for (size_t i = 0; i < kFilterRuleCount; ++i) {
    EXPECT_EQ(filterRuleName(static_cast<FilterRule>(i)), names[i]);
  }
}

}  // namespace
}  // namespace suggest
