#include "pipeline/word_json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace suggest {
namespace {

std::string jsonString(std::string_view text) {
  std::string out;
  appendJsonString(text, out);
  return out;
}

std::string jsonDouble(double value) {
  std::string out;
  appendJsonDouble(value, out);
  return out;
}

TEST(JsonStringTest, EscapesExactlyTheDocumentForms) {
  const struct {
    std::string_view text;
    std::string_view json;
  } cases[] = {
      {"", R"("")"},
      {"at&t", R"("at\u0026t")"},
      {"<b>", R"("\u003cb\u003e")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\b\f", R"("\u0008\u000c")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},                              // DEL as it is
      {"连衣裙 gucci 包包", "\"连衣裙 gucci 包包\""},    // UTF-8 unescaped
      {"\xf0\x9f\x91\x9c", "\"\xf0\x9f\x91\x9c\""},      // four-byte sequence
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},              // a real U+FFFD is text
      {"a\xe2\x80\xa8z\xe2\x80\xa9", R"("a\u2028z\u2029")"},
      {"\xe2\x80\xaa", "\"\xe2\x80\xaa\""},              // neighbour of U+2029
      {"x\xffy", R"("x\ufffdy")"},
      {"\xe4\xb8", R"("\ufffd\ufffd")"},                 // truncated sequence
      {"\xe4\xb8" "a", R"("\ufffd\ufffda")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                 // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},       // surrogate
      {"\x80包", "\"\\ufffd包\""},
      // Texts of eight bytes and more, whose pieces the writer takes in steps
      // of a word: an escape or a bad byte at either end and between runs.
      {"gucci bag\xe4\xb8", R"("gucci bag\ufffd\ufffd")"},
      {"adidas 连衣裙\xe2\x80\xa8x", R"("adidas 连衣裙\u2028x")"},
      {"abcdefg&h<", R"("abcdefg\u0026h\u003c")"},
      {"\"quoted\" new", R"("\"quoted\" new")"},
      {"\xed\xa0\x80" "abcdefgh", R"("\ufffd\ufffd\ufffdabcdefgh")"},
      {"\xe0\x80\x80" "abcdefgh", R"("\ufffd\ufffd\ufffdabcdefgh")"},       // overlong three-byte form
      {"\xe0\xa0\x80 and \xef\xbf\xbf", "\"\xe0\xa0\x80 and \xef\xbf\xbf\""},  // U+0800, U+FFFF
      {"包包包\xe4\xb8" "a", R"("包包包\ufffd\ufffda")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonString(c.text), c.json) << "text: " << c.text;
  }
}

TEST(JsonDoubleTest, ShortestRoundTripInPlainOrExponentForm) {
  const struct {
    double value;
    std::string_view json;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.5, "0.5"},
      {2.25, "2.25"},
      {3, "3"},
      {-1.5, "-1.5"},
      {25000, "25000"},
      {12000, "12000"},
      {61282.49375, "61282.49375"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {9.99e-7, "9.99e-7"},
      {1e20, "100000000000000000000"},
      {123456.7, "123456.7"},
      {0.00123, "0.00123"},
      {2.5e-8, "2.5e-8"},
      {1.5e-10, "1.5e-10"},
      {-3e-9, "-3e-9"},
      {1.2345678901234568e20, "123456789012345680000"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {-2.5e22, "-2.5e+22"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonDouble(c.value), c.json);
  }
}

Word sampleWord() {
  return Word{.Keyword = "gucci 包包",
              .KeywordPinYin = "gucci baobao",
              .YearClickCount = 300,
              .YearCartCount = 40,
              .YearCount = static_cast<int32_t>(uint32_t{3000000000u}),
              .WeekClickCount = 9,
              .WeekCartCount = 1,
              .WeekCount = 30,
              .YearClickRatio = 0.25,
              .YearCartRatio = 0.1,
              .WeekClickRatio = 0.6,
              .WeekCartRatio = 1e-7,
              .IsBrand = true,
              .IsCategory = false,
              .IsManual = true,
              .IsSensitive = false,
              .ManualValue = -3,
              .WordRank = 25000,
              .KeywordVersion = "2020-01-15"};
}

TEST(WordJsonTest, WritesAllNineteenMembersInOrder) {
  std::string out;
  ASSERT_TRUE(appendWordJson(sampleWord(), out));
  EXPECT_EQ(out,
            R"({"keyword":"gucci 包包","keywordPinYin":"gucci baobao","yearClickCount":300,)"
            R"("yearCartCount":40,"yearCount":-1294967296,"weekClickCount":9,"weekCartCount":1,)"
            R"("weekCount":30,"yearClickRatio":0.25,"yearCartRatio":0.1,"weekClickRatio":0.6,)"
            R"("weekCartRatio":1e-7,"isBrand":true,"isCategory":false,"isManual":true,)"
            R"("isSensitive":false,"manualValue":-3,"wordRank":25000,"keywordVersion":"2020-01-15"})");
}

TEST(WordJsonTest, InitialRecordKeepsEveryMemberAndAppends) {
  std::string out = "{\"index\":{}}\n";
  ASSERT_TRUE(appendWordJson(Word{}, out));
  EXPECT_EQ(out,
            "{\"index\":{}}\n"
            R"({"keyword":"","keywordPinYin":"","yearClickCount":0,"yearCartCount":0,)"
            R"("yearCount":0,"weekClickCount":0,"weekCartCount":0,"weekCount":0,)"
            R"("yearClickRatio":0,"yearCartRatio":0,"weekClickRatio":0,"weekCartRatio":0,)"
            R"("isBrand":false,"isCategory":false,"isManual":false,"isSensitive":false,)"
            R"("manualValue":0,"wordRank":0,"keywordVersion":""})");
}

TEST(WordJsonTest, WritesCountsOfEveryLengthAndSign) {
  const int32_t cases[] = {0,        7,         10,        99,        100,
                           12345,    99999,     100000,    9999999,   10000000,
                           99999999, 100000000, 123456789, -1,        -10000,
                           std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
  for (const int32_t count : cases) {
    Word w;
    w.YearClickCount = count;
    w.ManualValue = count;
    std::string out;
    ASSERT_TRUE(appendWordJson(w, out));
    const std::string text = std::to_string(count);
    EXPECT_NE(out.find("\"yearClickCount\":" + text + ",\"yearCartCount\":0,"), std::string::npos) << out;
    EXPECT_NE(out.find("\"manualValue\":" + text + ",\"wordRank\":0,"), std::string::npos) << out;
  }
}

TEST(WordJsonTest, RefusesNonFiniteNumbersAndLeavesOutputAlone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double Word::*field;
    double value;
    std::string_view text;
  } cases[] = {
      {&Word::WordRank, nan, "json: unsupported value: NaN in member wordRank"},
      {&Word::WordRank, -inf, "json: unsupported value: -Inf in member wordRank"},
      {&Word::YearClickRatio, inf, "json: unsupported value: +Inf in member yearClickRatio"},
      {&Word::YearCartRatio, nan, "json: unsupported value: NaN in member yearCartRatio"},
      {&Word::WeekClickRatio, nan, "json: unsupported value: NaN in member weekClickRatio"},
      {&Word::WeekCartRatio, -inf, "json: unsupported value: -Inf in member weekCartRatio"},
  };
  for (const auto& c : cases) {
    Word w = sampleWord();
    w.*c.field = c.value;
    std::string out = "earlier";
    const Status status = appendWordJson(w, out);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), c.text);
    EXPECT_EQ(out, "earlier");
  }
}

}  // namespace
}  // namespace suggest
