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
  EXPECT_EQ(w.WordRank, 61282.49383341486);  // the last bit too
}

// The sum is formed term by term in one order; another order changes the last
// bit of these ranks. Each expected rank was computed apart from this code,
// with the same operations in the same order, and is written out as the
// shortest text that reads back as the same double.
TEST(RankTest, ExactRanksOfRecordsWhoseLastBitDependsOnTheOrderOfTheSum) {
  const struct {
    const char* keyword;
    int32_t yearCount, yearClicks, yearCarts, weekCount, weekClicks, weekCarts;
    double yearClickRatio, yearCartRatio, weekClickRatio, weekCartRatio;  // as enrichment stores them
    double rank;
  } cases[] = {
      {"连衣裙", 175169, 20347, 18287, 2348, 1285, 696, 0.11615639753609372, 0.3131889775017269, 1.094548551959114, 0.889267461669506, 35865.05182520988},
      {"连衣裙", 70763, 62141, 45681, 2721, 266, 31, 0.8781566637932253, 1.9366476831112305, 0.19551635428151415, 0.034178610804851156, 33815.22306813568},
      {"lumo bag", 102486, 65078, 5280, 682, 459, 205, 0.6349940479675272, 0.1545576956852643, 1.346041055718475, 0.9017595307917889, 34267.05628339512},
      {"lumo bag", 140140, 96797, 79929, 2320, 1305, 257, 0.6907164264307122, 1.711053232481804, 1.125, 0.33232758620689656, 35541.08041020293},
      {"lumo bag", 16318, 3122, 275, 856, 451, 83, 0.191322465988479, 0.0505576663806839, 1.0537383177570094, 0.2908878504672897, 32303.27328336023},
      {"连衣裙", 89144, 78738, 6891, 420, 0, 0, 0.8832675222112537, 0.23190568069640133, 0.0, 0.0, 30122.67138429143},
      {"lumo bag", 126835, 40875, 5628, 591, 104, 95, 0.3222690897622896, 0.13311783025190208, 0.35194585448392557, 0.48223350253807107, 33140.9608846057},
      {"kw1", 144455, 49664, 33700, 1945, 503, 478, 0.3438025682738569, 0.6998719324357066, 0.5172236503856041, 0.7372750642673522, 35492.60008624082},
  };
  for (const auto& c : cases) {
    Word w = keywordOnly(c.keyword);
    w.YearCount = c.yearCount;
    w.YearClickCount = c.yearClicks;
    w.YearCartCount = c.yearCarts;
    w.WeekCount = c.weekCount;
    w.WeekClickCount = c.weekClicks;
    w.WeekCartCount = c.weekCarts;
    w.YearClickRatio = c.yearClickRatio;
    w.YearCartRatio = c.yearCartRatio;
    w.WeekClickRatio = c.weekClickRatio;
    w.WeekCartRatio = c.weekCartRatio;
    calculateWordRank(w);
    EXPECT_EQ(w.WordRank, c.rank) << c.keyword << " " << c.yearCount;
  }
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
  EXPECT_EQ(calculateRatioFactor(1.0, 1), 0.5206963425791125);  // log10(sqrt(11))
}

TEST(RankTest, CountFactorFormsAWrappingThirtyTwoBitSum) {
  // log10(sqrt(1570)), log10(sqrt(40)), log10(sqrt(14)), computed apart.
  EXPECT_EQ(calculateCountFactor(30, 52), 1.597949826204617);
  EXPECT_EQ(calculateCountFactor(30, 1), 0.8010299956639813);
  // 82595525 * 52 = 2^32 + 4: the 32-bit sum is 14.
  EXPECT_EQ(calculateCountFactor(82595525, 52), 0.5730640178391191);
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
