#include "pipeline/rank.h"

#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "pipeline/word_json.h"

namespace suggest {
namespace {

Word keywordOnly(std::string keyword) {
  Word w;
  w.Keyword = std::move(keyword);
  return w;
}

// The worked record: 连衣裙, a category with manual weight 4, its ratios as
// enrichment stores them (cart ratios tripled, weekly click ratio doubled).
Word workedExample() {
  Word w = keywordOnly("连衣裙");
  w.YearClickCount = 300;
  w.YearCartCount = 40;
  w.YearCount = 1200;
  w.WeekClickCount = 9;
  w.WeekCartCount = 1;
  w.WeekCount = 30;
  w.YearClickRatio = 300.0 / 1200.0;
  w.YearCartRatio = 40.0 / 1200.0 * 3.0;
  w.WeekClickRatio = 9.0 / 30.0 * 2.0;
  w.WeekCartRatio = 1.0 / 30.0 * 3.0;
  w.IsCategory = true;
  w.IsManual = true;
  w.ManualValue = 4;
  return w;
}

TEST(RankTest, WorkedExample) {
  Word w = workedExample();
  calculateWordRank(w);
  EXPECT_NEAR(w.WordRank, 61282.4938, 0.00005);
}

TEST(RankTest, ZeroRecordDependsOnlyOnByteLength) {
  const struct {
    std::string keyword;
    double rank;
  } cases[] = {
      {"a", 19000},
      {"ab", 18600},
      {"连衣裙", 10000 + 3000.0 / 19 + 8000},    // nine bytes, not three characters
      {"abcdefghi", 10000 + 3000.0 / 19 + 8000},
  };
  for (const auto& c : cases) {
    Word w = keywordOnly(c.keyword);
    calculateWordRank(w);
    EXPECT_NEAR(w.WordRank, c.rank, 1e-9) << c.keyword;
  }
}

TEST(RankTest, RatioMultiplierBoundaries) {
  const struct {
    int32_t count;
    double multiplier;
  } cases[] = {
      {INT32_MIN, 1.0}, {-1, 1.0}, {0, 1.0}, {1, 1.0},      {2, 1.2},   {9, 1.2},
      {10, 1.4},        {19, 1.4}, {20, 1.6}, {49, 1.6},    {50, 1.8},  {99, 1.8},
      {100, 2.0},       {199, 2.0}, {200, 2.2}, {499, 2.2}, {500, 2.5}, {INT32_MAX, 2.5},
  };
  // A ratio of 0 gives log10(sqrt(10)) = 0.5, so the factor is half the multiplier.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(calculateRatioFactor(0.0, c.count), c.multiplier * 0.5) << c.count;
  }
  EXPECT_DOUBLE_EQ(calculateRatioFactor(1.0, 1), std::log10(std::sqrt(11.0)));
}

TEST(RankTest, CountFactorFormsAWrappingThirtyTwoBitSum) {
  EXPECT_DOUBLE_EQ(calculateCountFactor(30, 52), std::log10(std::sqrt(1570.0)));
  EXPECT_DOUBLE_EQ(calculateCountFactor(30, 1), std::log10(std::sqrt(40.0)));
  // 82595525 * 52 = 2^32 + 4: the 32-bit sum is 14.
  EXPECT_DOUBLE_EQ(calculateCountFactor(82595525, 52), std::log10(std::sqrt(14.0)));
  // 41297763 * 52 + 10 passes INT32_MAX and turns negative.
  EXPECT_TRUE(std::isnan(calculateCountFactor(41297763, 52)));
  EXPECT_TRUE(std::isnan(calculateCountFactor(INT32_MAX, 1)));
  EXPECT_EQ(calculateCountFactor(-10, 1), -INFINITY);
}

TEST(RankTest, LengthFactorIsOneOverTwiceTheLengthPlusOne) {
  EXPECT_DOUBLE_EQ(calculateLengthFactor(0), 1.0);
  EXPECT_DOUBLE_EQ(calculateLengthFactor(9), 1.0 / 19);
  EXPECT_DOUBLE_EQ(calculateLengthFactor(int64_t{1} << 40), 1.0 / double((int64_t{1} << 41) + 1));
}

TEST(RankTest, FlagMultipliersApplyInTurn) {
  Word plain = keywordOnly("ab");
  calculateWordRank(plain);
  const struct {
    bool brand, category, manual;
    int32_t manualValue;
    double factor;
  } cases[] = {
      {true, false, false, 0, 1.8},
      {false, true, false, 0, 1.2},
      {true, true, false, 0, 1.8 * 1.2},
      {true, true, true, 9, 1.8 * 1.2 * 3},
      {false, false, true, 0, 1.0},
      {false, false, true, -3, 1.0},
      {false, false, false, 9, 1.0},  // a weight without the flag is ignored
  };
  for (const auto& c : cases) {
    Word w = keywordOnly("ab");
    w.IsBrand = c.brand;
    w.IsCategory = c.category;
    w.IsManual = c.manual;
    w.ManualValue = c.manualValue;
    calculateWordRank(w);
    EXPECT_NEAR(w.WordRank, plain.WordRank * c.factor, 1e-9) << c.factor;
  }
}

// A weekly count too large for the model wraps to a negative sum: the rank is
// not a number, kept as computed, and the record has no document.
TEST(RankTest, WrappedWeeklyCountGivesARankWithoutDocument) {
  Word w = keywordOnly("ab");
  w.YearCount = 100;
  w.WeekCount = 41297763;
  calculateWordRank(w);
  EXPECT_TRUE(std::isnan(w.WordRank));
  std::string out;
  EXPECT_FALSE(appendWordJson(w, out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace suggest
