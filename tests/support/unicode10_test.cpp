#include "support/unicode10.h"

#include <gtest/gtest.h>

#include <vector>

namespace suggest {
namespace {

TEST(SimpleLowercase, MapsByUnicode10) {
  struct Case {
    char32_t from, to;
  };
  const Case cases[] = {
      {U'A', U'a'},       {U'Z', U'z'},        {U'a', U'a'},        {U'@', U'@'},
      {U'[', U'['},       {U'0', U'0'},        {0xC0, 0xE0},        {0xDE, 0xFE},
      {0xD7, 0xD7},       {0xDF, 0xDF},        {0x130, 0x69},       {0x49, 0x69},
      {0x3A3, 0x3C3},     {0x3C2, 0x3C2},      {0x410, 0x430},      {0x401, 0x451},
      {0xFF21, 0xFF41},   {0xFF3A, 0xFF5A},    {0x10A0, 0x2D00},    {0x13A0, 0xAB70},
      {0x1E9E, 0xDF},     {0x2126, 0x3C9},     {0x212A, 0x6B},      {0x10400, 0x10428},
      {0x1E900, 0x1E922}, {0x1E921, 0x1E943},  {0x4E2D, 0x4E2D},    {0x9577, 0x9577},
      {0x3000, 0x3000},   {0x10FFFF, 0x10FFFF},
      // Added after 10.0: Georgian Mtavruli (11.0), Medefaidrin (11.0).
      {0x1C90, 0x1C90},   {0x1CBF, 0x1CBF},    {0x16E40, 0x16E40},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(simpleLowercase(c.from), c.to) << std::hex << "U+" << uint32_t(c.from);
  }
}

TEST(SimpleLowercase, MappingCountIs1304) {
  int mapped = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) mapped += simpleLowercase(cp) != cp;
  EXPECT_EQ(mapped, 1304);
}

TEST(WhiteSpace, IsExactlyThe25) {
  std::vector<char32_t> expected;
  for (char32_t cp = 0x09; cp <= 0x0D; ++cp) expected.push_back(cp);
  for (char32_t cp : {0x20, 0x85, 0xA0, 0x1680}) expected.push_back(cp);
  for (char32_t cp = 0x2000; cp <= 0x200A; ++cp) expected.push_back(cp);
  for (char32_t cp : {0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) expected.push_back(cp);
  ASSERT_EQ(expected.size(), 25u);

  std::vector<char32_t> found;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (isWhiteSpace(cp)) found.push_back(cp);
  }
  EXPECT_EQ(found, expected);
  EXPECT_FALSE(isWhiteSpace(0x200B));
  EXPECT_FALSE(isWhiteSpace(0xFEFF));
  EXPECT_FALSE(isWhiteSpace(0x180E));
}

TEST(DecimalDigit, FollowsNd) {
  for (char32_t cp = 0xFF10; cp <= 0xFF19; ++cp) EXPECT_TRUE(isDecimalDigit(cp));
  for (char32_t cp : {0x30, 0x39, 0x660, 0x966, 0x1D7CE, 0x1D7FF, 0x104A0}) {
    EXPECT_TRUE(isDecimalDigit(cp)) << std::hex << uint32_t(cp);
  }
  // Superscripts, circled and fraction digits are No, not Nd; letters are not digits.
  for (char32_t cp : {0xB2, 0xB3, 0xB9, 0x2460, 0xBD, 0x2F, 0x3A, 0xFF0F, 0xFF1A, 0x4E00, 0x3007}) {
    EXPECT_FALSE(isDecimalDigit(cp)) << std::hex << uint32_t(cp);
  }
  int digits = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) digits += isDecimalDigit(cp);
  EXPECT_EQ(digits, 590);
}

TEST(Printing, LettersMarksNumbersPunctuationSymbolsAndTheSpace) {
  for (char32_t cp : {0x20, 0x7E, 0xA1, 0xA9, 0x301, 0x6F22, 0xFFFD, 0x1F600, 0x2EBE0, 0xE0100}) {
    EXPECT_TRUE(isPrinting(cp)) << std::hex << uint32_t(cp);
  }
  // Controls, format characters, spaces other than U+0020, separators,
  // surrogates, private use, and what Unicode 10.0 leaves unassigned.
  for (char32_t cp : {0x1F, 0x7F, 0x85, 0xA0, 0xAD, 0x3000, 0x200B, 0x2028, 0x2029, 0xFEFF, 0xD800, 0xE000,
                      0x378, 0x1F9E7, 0xE0001, 0x10FFFF}) {
    EXPECT_FALSE(isPrinting(cp)) << std::hex << uint32_t(cp);
  }
  int printing = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) printing += isPrinting(cp);
  EXPECT_EQ(printing, 136521);  // Unicode 10.0's 136,690 characters less 151 Cf and 18 Z
}

}  // namespace
}  // namespace suggest
