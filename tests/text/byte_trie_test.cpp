#include "text/byte_trie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace suggest {
namespace {

// The longest key that is a prefix of text, by brute force.
ByteTrie::Match bruteForce(const std::vector<std::string>& keys, std::string_view text) {
  ByteTrie::Match best;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (text.substr(0, keys[i].size()) == keys[i] && keys[i].size() >= best.length) {
      best = {int32_t(i), keys[i].size()};
    }
  }
  return best;
}

TEST(ByteTrie, AgreesWithBruteForceOnRandomKeys) {
  std::mt19937 rng(7);
  // A small alphabet with the extreme bytes makes shared prefixes and
  // slot collisions common.
  const std::string alphabet = std::string("ab\x00\xff\x80", 5);
  std::set<std::string> unique;
  while (unique.size() < 400) {
    std::string key(1 + rng() % 6, 'a');
    for (char& c : key) c = alphabet[rng() % alphabet.size()];
    unique.insert(key);
  }
  const std::vector<std::string> keys(unique.begin(), unique.end());
  std::vector<std::string_view> views(keys.begin(), keys.end());
  const ByteTrie trie = ByteTrie::build(views);

  for (int round = 0; round < 5000; ++round) {
    std::string text(rng() % 9, 'a');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    const ByteTrie::Match want = bruteForce(keys, text);
    const ByteTrie::Match got = trie.longestPrefix(text);
    ASSERT_EQ(got.key, want.key) << "text of " << text.size() << " bytes";
    ASSERT_EQ(got.length, want.length);
  }
}

TEST(ByteTrie, EmptyTrieMatchesNothing) {
  const ByteTrie trie = ByteTrie::build({});
  EXPECT_EQ(trie.longestPrefix("abc").key, -1);
  EXPECT_FALSE(trie.hasPath("a"));
}

}  // namespace
}  // namespace suggest
