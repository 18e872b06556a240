#include "support/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace suggest {
namespace {

std::vector<char32_t> decodeAll(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t pos = 0; pos < s.size();) {
    auto d = decodeUtf8At(s, pos);
    out.push_back(d.codePoint);
    pos += d.length;
  }
  return out;
}

TEST(Utf8, DecodesEachBadByteAsOneReplacement) {
  struct Case {
    std::string input;
    std::vector<char32_t> expected;
  } cases[] = {
      {"a\xE4\xB8\xAD" "b", {U'a', 0x4E2D, U'b'}},
      {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\xC0\xAF", {0xFFFD, 0xFFFD}},              // overlong
      {"\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD}},  // overlong three bytes
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},  // surrogate
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
      {"\xE4\xB8", {0xFFFD, 0xFFFD}},              // cut short
      {"\xFF" "a", {0xFFFD, U'a'}},
      {"\xE4" "a", {0xFFFD, U'a'}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeAll(c.input), c.expected) << c.input;
}

TEST(Utf8, CountsCodePointsAndEncodes) {
  EXPECT_EQ(countCodePoints("\xE5\x8C\x85\xE5\x8C\x85"), 2u);
  EXPECT_EQ(countCodePoints("a\xFF"), 2u);
  std::string out;
  for (char32_t cp : {U'a', char32_t(0xE9), char32_t(0x4E2D), char32_t(0x1F600)}) appendUtf8(out, cp);
  EXPECT_EQ(out, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace suggest
