#include "pipeline/enrich.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "pipeline/dictionaries.h"
#include "pipeline/filter.h"

namespace suggest {
namespace {

// Fills the process-wide dictionaries for one test and empties them after.
class EnrichTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReferenceDictionaries& d = referenceDictionaries();
    d.brandMap = {{"lumo", 7}, {"gucci", 11}};
    d.categoryMap = {{"连衣裙", 3}, {"gucci", 12}};
    d.manualMap = {{"连衣裙", 4}, {"zero weight", 0}, {"below zero", -3}};
    d.sensitiveMap = {{"blocked word"}};
  }
  void TearDown() override { referenceDictionaries() = ReferenceDictionaries{}; }
};

Word counted(std::string keyword, int32_t yearCount, int32_t yearClicks, int32_t yearCarts,
             int32_t weekCount, int32_t weekClicks, int32_t weekCarts) {
  Word w;
  w.Keyword = std::move(keyword);
  w.YearClickCount = yearClicks;
  w.YearCartCount = yearCarts;
  w.YearCount = yearCount;
  w.WeekClickCount = weekClicks;
  w.WeekCartCount = weekCarts;
  w.WeekCount = weekCount;
  return w;
}

TEST(CalculateRatioTest, ZeroWhenEitherCountIsZero) {
  EXPECT_EQ(calculateRatio(5, 0), 0.0);
  EXPECT_EQ(calculateRatio(0, 100), 0.0);
  EXPECT_EQ(calculateRatio(300, 1200), 0.25);
  EXPECT_EQ(calculateRatio(50, 10), 5.0);
  EXPECT_EQ(calculateRatio(-3, 4), -0.75);
}

TEST_F(EnrichTest, WorkedExampleEndToEnd) {
  Word w = counted("连衣裙", 1200, 300, 40, 30, 9, 1);
  processWord(w);
  EXPECT_EQ(w.KeywordPinYin, "lianyiqun");
  EXPECT_EQ(w.YearClickRatio, 0.25);
  EXPECT_EQ(w.YearCartRatio, 40.0 / 1200.0 * 3.0);  // divided first, then weighted
  EXPECT_NEAR(w.YearCartRatio, 0.1, 1e-15);
  EXPECT_NEAR(w.WeekClickRatio, 0.6, 1e-15);
  EXPECT_NEAR(w.WeekCartRatio, 0.1, 1e-15);
  EXPECT_FALSE(w.IsBrand);
  EXPECT_TRUE(w.IsCategory);
  EXPECT_TRUE(w.IsManual);
  EXPECT_EQ(w.ManualValue, 4);
  EXPECT_FALSE(w.IsSensitive);
  EXPECT_NEAR(w.WordRank, 61282.4938, 0.00005);
  EXPECT_EQ(w.WordRank, 61282.49383341486);  // computed apart, to the last bit
  EXPECT_FALSE(isFilterWord(w));
  // The counts and the keyword are left as they came.
  EXPECT_EQ(w.Keyword, "连衣裙");
  EXPECT_EQ(w.YearCount, 1200);
  EXPECT_EQ(w.WeekCartCount, 1);
}

TEST_F(EnrichTest, RatiosCarryTheirWeights) {
  const struct {
    Word w;
    double yearClick, yearCart, weekClick, weekCart;
  } cases[] = {
      {counted("ab", 0, 5, 2, 0, 0, 0), 0, 0, 0, 0},
      {counted("ab", 100, 0, 0, 0, 0, 0), 0, 0, 0, 0},
      {counted("ab", 10, 0, 50, 0, 0, 0), 0, 15, 0, 0},  // nothing caps a ratio
      {counted("ab", 0, 0, 0, 3, 0, 1), 0, 0, 0, 1.0},
      {counted("ab", 0, 0, 0, 30, 9, 1), 0, 0, 9.0 / 30 * 2, 1.0 / 30 * 3},
  };
  for (const auto& c : cases) {
    Word w = c.w;
    processWord(w);
    EXPECT_EQ(w.YearClickRatio, c.yearClick);
    EXPECT_EQ(w.YearCartRatio, c.yearCart);
    EXPECT_EQ(w.WeekClickRatio, c.weekClick);
    EXPECT_EQ(w.WeekCartRatio, c.weekCart);
  }
}

TEST_F(EnrichTest, FlagsComeFromWholeKeywordLookups) {
  const struct {
    std::string keyword;
    bool brand, category, manual, sensitive;
    int32_t manualValue;
  } cases[] = {
      {"gucci", true, true, false, false, 0},
      {"lumo", true, false, false, false, 0},
      {"lumo shoes", false, false, false, false, 0},
      {"zero weight", false, false, true, false, 0},
      {"below zero", false, false, true, false, -3},
      {"blocked word", false, false, false, true, 0},
  };
  // The same answers from the four maps, from the combined index asked by
  // the keyword, and from the index asked by the keyword's digest.
  for (const bool indexed : {false, true}) {
    if (indexed) referenceDictionaries().buildFlagsIndex();
    for (const auto& c : cases) {
      Word w = counted(c.keyword, 100, 50, 0, 0, 0, 0);
      processWord(w);
      Word byDigest = counted(c.keyword, 100, 50, 0, 0, 0, 0);
      addRatiosAndFlags(byDigest, keywordDigest(c.keyword));
      for (const Word* x : {&w, &byDigest}) {
        const std::string how = c.keyword + (indexed ? " indexed" : "") + (x == &w ? "" : " by digest");
        EXPECT_EQ(x->IsBrand, c.brand) << how;
        EXPECT_EQ(x->IsCategory, c.category) << how;
        EXPECT_EQ(x->IsManual, c.manual) << how;
        EXPECT_EQ(x->IsSensitive, c.sensitive) << how;
        EXPECT_EQ(x->ManualValue, c.manualValue) << how;
      }
      EXPECT_EQ(w.KeywordPinYin, c.keyword);  // no Chinese: the pinyin form is the keyword
    }
  }
  // A digest places the keyword; the text itself still has to match.
  Word other = counted("gucci shoes", 100, 50, 0, 0, 0, 0);
  addRatiosAndFlags(other, keywordDigest("gucci"));
  EXPECT_FALSE(other.IsBrand);
  EXPECT_FALSE(other.IsCategory);
  // A dictionary changed after the index was built is asked directly.
  referenceDictionaries().brandMap.emplace("lumo shoes", 8);
  Word changed = counted("lumo shoes", 100, 50, 0, 0, 0, 0);
  addRatiosAndFlags(changed, keywordDigest("lumo shoes"));
  EXPECT_TRUE(changed.IsBrand);
}

TEST_F(EnrichTest, SensitiveWordIsRankedAndThenDropped) {
  Word w = counted("blocked word", 100, 50, 0, 0, 0, 0);
  processWord(w);
  EXPECT_GT(w.WordRank, 10000);
  EXPECT_EQ(filterRule(w), FilterRule::kSensitive);
}

TEST_F(EnrichTest, PinyinOfAMixedKeyword) {
  Word w = counted("gucci 包包", 500, 0, 0, 0, 0, 0);
  processWord(w);
  EXPECT_EQ(w.KeywordPinYin, "gucci baobao");
}

// The filter drops any keyword over 60 bytes, so the pinyin step is spared
// for it; the flags, and with them the rule that drops it, are unchanged.
TEST_F(EnrichTest, OverLongKeywordsSkipOnlyThePinyinStep) {
  std::string sixty, sixtyThree;
  for (int i = 0; i < 20; ++i) sixty += "包";
  sixtyThree = sixty + "包";
  referenceDictionaries().sensitiveMap.insert(sixtyThree + " x");
  const struct {
    std::string keyword;
    std::string pinyin;
    FilterRule rule;
  } cases[] = {
      {sixty, [] { std::string p; for (int i = 0; i < 20; ++i) p += "bao"; return p; }(), FilterRule::kPass},
      {sixtyThree, "", FilterRule::kTooLong},
      {std::string(61, 'a'), "", FilterRule::kTooLong},
      {sixtyThree + " x", "", FilterRule::kSensitive},
  };
  for (const auto& c : cases) {
    Word w = counted(c.keyword, 1200, 300, 40, 30, 9, 1);
    processWord(w);
    EXPECT_EQ(w.KeywordPinYin, c.pinyin) << c.keyword;
    EXPECT_EQ(filterRule(w), c.rule) << c.keyword;
  }
}

}  // namespace
}  // namespace suggest
