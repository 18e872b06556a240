#include "pipeline/word_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/doc_id.h"

namespace suggest {
namespace {

KeywordDigest keyOf(uint64_t n) { return keywordDigest("keyword " + std::to_string(n)); }

TEST(WordMapTest, RecordsOnlyStrictlyLargerCounts) {
  WordMap map;
  KeywordDigest k = keywordDigest("gucci 包包");
  EXPECT_FALSE(map.holdsAtLeast(k, INT32_MIN));
  EXPECT_TRUE(map.recordIfLarger(k, 500));
  EXPECT_TRUE(map.holdsAtLeast(k, 500));
  EXPECT_FALSE(map.holdsAtLeast(k, 501));
  EXPECT_FALSE(map.recordIfLarger(k, 500));
  EXPECT_FALSE(map.recordIfLarger(k, -1294967296));  // signed comparison
  EXPECT_TRUE(map.recordIfLarger(k, 800));
  int32_t held = 0;
  ASSERT_TRUE(map.lookup(k, held));
  EXPECT_EQ(held, 800);
  EXPECT_EQ(map.size(), 1u);
}

TEST(WordMapTest, KeepsTheAllZeroDigestApart) {
  WordMap map;
  KeywordDigest zero{};
  EXPECT_FALSE(map.holdsAtLeast(zero, 0));
  EXPECT_TRUE(map.recordIfLarger(zero, 0));
  EXPECT_TRUE(map.holdsAtLeast(zero, 0));
  EXPECT_FALSE(map.recordIfLarger(zero, 0));
  EXPECT_EQ(map.size(), 1u);
}

// Grows through many resizes: every key keeps its value, and the memory stays
// within 32 bytes per keyword once the fixed part is spread thin.
TEST(WordMapTest, KeepsEveryKeyAndStaysWithin32BytesPerKeyword) {
  WordMap map;
  constexpr uint64_t kKeys = 2'000'000;
  size_t worst = 0;
  for (uint64_t i = 0; i < kKeys; ++i) {
    ASSERT_TRUE(map.recordIfLarger(keyOf(i), static_cast<int32_t>(i)));
    if (i >= 500'000 && i % 10'007 == 0) {
      size_t perKey = map.bytesUsed() * 1000 / (i + 1);  // in thousandths of a byte
      worst = std::max(worst, perKey);
    }
  }
  EXPECT_EQ(map.size(), kKeys);
  EXPECT_LE(worst, 32'000u) << "bytes per keyword x1000";
  for (uint64_t i = 0; i < kKeys; i += 7) {
    int32_t held = -1;
    ASSERT_TRUE(map.lookup(keyOf(i), held)) << i;
    ASSERT_EQ(held, static_cast<int32_t>(i));
  }
  EXPECT_FALSE(map.holdsAtLeast(keyOf(kKeys + 1), INT32_MIN));
}

// Threads racing on the same keys with the same count: exactly one of them
// records each key.
TEST(WordMapTest, OneWinnerPerKeyUnderContention) {
  WordMap map;
  constexpr int kThreads = 8;
  constexpr uint64_t kKeys = 20'000;
  std::atomic<int64_t> wins{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (uint64_t i = 0; i < kKeys; ++i) {
        if (map.recordIfLarger(keyOf(i), 7)) wins.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wins.load(), static_cast<int64_t>(kKeys));
  EXPECT_EQ(map.size(), kKeys);
}

}  // namespace
}  // namespace suggest
