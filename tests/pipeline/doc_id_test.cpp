#include "pipeline/doc_id.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace suggest {
namespace {

TEST(DocIdTest, IsTheLowerCaseHexMd5OfTheKeywordBytes) {
  const struct {
    std::string_view keyword;
    std::string_view id;
  } cases[] = {
      {"gucci 包包", "f66eeb315fc234a2cb25b548099106c9"},
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(documentId(c.keyword), c.id) << c.keyword;
    const KeywordDigest digest = keywordDigest(c.keyword);
    EXPECT_EQ(digestHex(digest), c.id);
  }
}

TEST(DocIdTest, ThreadsShareNoDigestState) {
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < ids.size(); ++t) {
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < 2000; ++i) ids[t] = documentId(t % 2 ? "abc" : "gucci 包包");
    });
  }
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < ids.size(); ++t) {
    EXPECT_EQ(ids[t], t % 2 ? "900150983cd24fb0d6963f7d28e17f72" : "f66eeb315fc234a2cb25b548099106c9");
  }
}

// The indexer reads an id back into its digest to look its keyword up in
// wordMap; only the 32 lower-case digits that digestHex writes qualify.
TEST(DocId, HexReadsBackIntoTheDigest) {
  const KeywordDigest digest = keywordDigest("gucci 包包");
  std::string hex = "reused buffer longer than an id, to be overwritten";
  digestHexInto(digest, hex);
  EXPECT_EQ(hex, "f66eeb315fc234a2cb25b548099106c9");
  KeywordDigest back{};
  ASSERT_TRUE(parseDigestHex(hex, back));
  EXPECT_EQ(back, digest);
  for (const char* bad : {"F66EEB315FC234A2CB25B548099106C9", "f66eeb315fc234a2cb25b548099106c", "",
                          "f66eeb315fc234a2cb25b548099106c9 ", "g66eeb315fc234a2cb25b548099106c9"}) {
    EXPECT_FALSE(parseDigestHex(bad, back)) << bad;
  }
}

}  // namespace
}  // namespace suggest
