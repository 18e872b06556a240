#include "text/keyword.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/unicode10.h"

namespace suggest {
namespace {

// Every test here runs with the real t2s data installed.
class WithT2s : public ::testing::Environment {
 public:
  void SetUp() override { installRealT2s(); }
  static void installRealT2s() {
    auto converter = Converter::build(SUGGEST_SOURCE_DIR "/data/opencc", "t2s");
    ASSERT_TRUE(converter.ok()) << converter.error().text();
    installT2s(std::move(*converter));
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WithT2s);

TEST(CleanKeyword, NormalForms) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\xE3\x80\x80\xC2\xA0\r\n ", ""},                               // only white space
      {" Gucci\xE3\x80\x80\xE3\x80\x80包包 ", "gucci 包包"},              // ideographic spaces
      {"GUCCI  包包", "gucci 包包"},
      {"ABC ΑΒΓ АБВ", "abc αβγ абв"},
      {"ΟΔΟΣ", "οδοσ"},                                                   // never final sigma
      {"\xC4\xB0stanbul", "istanbul"},                                    // U+0130 -> i
      {"ＡＢＣ１２３", "ａｂｃ１２３"},                                     // full width stays full width
      {"\xE1\xBA\x9E", "\xC3\x9F"},                                       // U+1E9E -> U+00DF
      {"\xE1\xB2\x90", "\xE1\xB2\x90"},                                   // Mtavruli: not in 10.0
      {"123,.!?中文", "123,.!?中文"},
      {"a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b"},                         // zero width space stays
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                                 // U+FEFF stays
      {"a\xC2\xA0" "b", "a b"},                                           // no-break space
      {"a\xC2\x85" "b", "a b"},                                           // U+0085
      {"a\xE2\x80\xA8" "b", "a b"},                                       // U+2028
      {"a \t\xE3\x80\x80 b", "a b"},
      {"a\xFF" "B", "a\xEF\xBF\xBD" "b"},                                 // invalid byte
      {"\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD"},                           // truncated sequence
      {"頭髮", "头发"},
      {"NIKE運動鞋 男", "nike运动鞋 男"},
      {"X頭Y", "x头y"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanKeyword(c.in), c.out) << c.in;
}

// The fold copies U+3001..U+9FFF without asking the case and white space
// tables; a table with a mapping or a space in that span would break it.
TEST(CleanKeyword, CjkSpanCopiedUnaskedHasNoCaseOrSpace) {
  for (char32_t cp = 0x3001; cp <= 0x9FFF; ++cp) {
    EXPECT_EQ(simpleLowercase(cp), cp) << std::hex << uint32_t(cp);
    EXPECT_FALSE(isWhiteSpace(cp)) << std::hex << uint32_t(cp);
  }
}

// A converter whose data is damaged.
class DamagedConverter final : public Converter {
 public:
  Result<std::string> convert(std::string_view) const override {
    return Error("dictionary damaged: key without value");
  }
};

TEST(CleanKeyword, ConversionErrorPrintsLineAndGivesEmptyText) {
  installT2s(std::make_unique<DamagedConverter>());
  ::testing::internal::CaptureStdout();
  const std::string cleaned = cleanKeyword("Some Keyword");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  WithT2s::installRealT2s();
  EXPECT_EQ(cleaned, "");
  EXPECT_EQ(printed, "dictionary damaged: key without value\n");
}

}  // namespace
}  // namespace suggest
