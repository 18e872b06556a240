#include "pipeline/word_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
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

TEST(WordMapTest, KeepsTheAllZeroDigest) {
  WordMap map;
  KeywordDigest zero{};
  EXPECT_FALSE(map.holdsAtLeast(zero, 0));
  EXPECT_TRUE(map.recordIfLarger(zero, 0));
  EXPECT_TRUE(map.holdsAtLeast(zero, 0));
  EXPECT_FALSE(map.recordIfLarger(zero, 0));
  EXPECT_EQ(map.size(), 1u);
}

// Near-copies of one digest: each byte changed on its own (byte 0 alone
// moves the key to another shard with the same home slot there), the
// all-zero and all-ones digests and zero with one byte set. Every one is its
// own key.
TEST(WordMapTest, KeysDifferingInOneByteAreDistinct) {
  const KeywordDigest base = keyOf(1);
  std::vector<KeywordDigest> keys;
  auto add = [&](const KeywordDigest& k) {
    if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  };
  add(base);
  add(KeywordDigest{});
  KeywordDigest ones;
  ones.fill(0xff);
  add(ones);
  for (size_t byte = 0; byte < base.size(); ++byte) {
    for (uint8_t flip : {0x01, 0x80}) {
      KeywordDigest k = base;
      k[byte] ^= flip;
      add(k);
    }
    KeywordDigest oneSet{};
    oneSet[byte] = 1;
    add(oneSet);
  }
  for (int shard = 0; shard < 256; ++shard) {
    KeywordDigest k = base;
    k[0] = static_cast<uint8_t>(shard);
    add(k);
  }
  WordMap map;
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(map.recordIfLarger(keys[i], static_cast<int32_t>(i))) << i;
  EXPECT_EQ(map.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    int32_t held = -1;
    ASSERT_TRUE(map.lookup(keys[i], held)) << i;
    EXPECT_EQ(held, static_cast<int32_t>(i)) << i;
  }
  KeywordDigest twoFlipped = base;
  twoFlipped[3] ^= 1;
  twoFlipped[11] ^= 1;
  EXPECT_FALSE(map.holdsAtLeast(twoFlipped, INT32_MIN));
}

// All keys in one shard: its table grows through many sizes at full load,
// with runs of displaced entries, some of them wrapping round the table's
// end, which every growth must carry over.
TEST(WordMapTest, OneCrowdedShardKeepsEveryKey) {
  auto inShard = [](uint64_t n) {
    KeywordDigest k = keyOf(n);
    k[0] = 42;
    return k;
  };
  WordMap map;
  constexpr uint64_t kKeys = 200'000;
  for (uint64_t i = 0; i < kKeys; ++i) ASSERT_TRUE(map.recordIfLarger(inShard(i), static_cast<int32_t>(i)));
  EXPECT_EQ(map.size(), kKeys);
  for (uint64_t i = 0; i < kKeys; ++i) {
    int32_t held = -1;
    ASSERT_TRUE(map.lookup(inShard(i), held)) << i;
    ASSERT_EQ(held, static_cast<int32_t>(i));
    ASSERT_FALSE(map.holdsAtLeast(inShard(kKeys + i), INT32_MIN)) << i;
  }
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

// Threads record different counts for the same keys, each in its own
// order: whatever the interleaving, the largest count of each key stays.
TEST(WordMapTest, ConcurrentRecordsKeepTheLargestCount) {
  WordMap map;
  constexpr int kThreads = 8;
  constexpr uint64_t kKeys = 50'000;
  auto countOf = [](int t, uint64_t i) { return static_cast<int32_t>((i * 7919 + static_cast<uint64_t>(t) * 104729) % 1000003); };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uint64_t n = 0; n < kKeys; ++n) {
        const uint64_t i = t % 2 == 0 ? n : kKeys - 1 - n;
        map.recordIfLarger(keyOf(i), countOf(t, i));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(map.size(), kKeys);
  for (uint64_t i = 0; i < kKeys; ++i) {
    int32_t largest = INT32_MIN;
    for (int t = 0; t < kThreads; ++t) largest = std::max(largest, countOf(t, i));
    int32_t held = -1;
    ASSERT_TRUE(map.lookup(keyOf(i), held)) << i;
    ASSERT_EQ(held, largest) << i;
  }
}

}  // namespace
}  // namespace suggest
