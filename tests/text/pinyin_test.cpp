#include "text/pinyin.h"

#include <gtest/gtest.h>

namespace suggest {
namespace {

TEST(ConvertToPinyin, Examples) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"hello World 123 ,.!", "hello World 123 ,.!"},
      {"かな 한국 😀", "かな 한국 😀"},
      {"中国", "zhongguo"},
      {"gucci 包包", "gucci baobao"},
      {"nike鞋", "nikexie"},
      {"绿茶", "lvcha"},
      {"女装", "nvzhuang"},
      {"略", "lve"},
      {"驴", "lv"},
      {"嗯", "n"},
      {"呣", "m"},
      {"\xE3\x80\x87", "ling"},  // U+3007
      {"长裙", "zhangqun"},
      {"重庆", "zhongqing"},
      {"行李箱", "xinglixiang"},
      {"乐高", "legao"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xF0\xA0\x80\x80", "he"},  // U+20000
  };
  for (const Case& c : cases) EXPECT_EQ(convertToPinyin(c.in), c.out) << c.in;
}

TEST(TonelessFirstReading, EveryReadingIsAsciiLowerCase) {
  size_t entries = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const std::string_view reading = tonelessFirstReading(cp);
    if (reading.empty()) continue;
    ++entries;
    ASSERT_LE(reading.size(), 6u) << std::hex << uint32_t(cp);
    for (char c : reading) ASSERT_TRUE(c >= 'a' && c <= 'z') << std::hex << uint32_t(cp) << " " << reading;
  }
  EXPECT_EQ(entries, 41414u);  // Unihan 15.0's Mandarin readings in the table's ranges, and U+3007
  EXPECT_EQ(tonelessFirstReading(0x4E00 - 1), "");
  EXPECT_EQ(tonelessFirstReading(0x41), "");
}

}  // namespace
}  // namespace suggest
