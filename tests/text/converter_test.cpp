#include "text/converter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace suggest {
namespace {

namespace fs = std::filesystem;

// A conversion data directory of its own, removed afterwards.
class ConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "suggest-converter-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "config");
    fs::create_directories(dir_ / "dictionary");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void writeFile(const fs::path& relative, std::string_view content) {
    std::ofstream(dir_ / relative, std::ios::binary) << content;
  }
  void writeConfig(std::string_view json) { writeFile("config/t2s.json", json); }
  // A configuration of one pass whose group holds the given entries.
  void writeGroupConfig(std::string_view entries) {
    writeConfig(R"({"name": "test", "conversion_chain": [{"dict": {"type": "group", "dicts": [)" +
                std::string(entries) + "]}}]}");
  }
  std::string configPath() const { return dir_.string() + "/config/t2s.json"; }

  Result<std::unique_ptr<Converter>> build() { return Converter::build(dir_.string(), "t2s"); }

  std::string convert(std::string_view text) {
    auto converter = build();
    if (!converter) return "build failed: " + converter.error().text();
    Result<std::string> out = (*converter)->convert(text);
    return out ? *out : "convert failed: " + out.error().text();
  }

  fs::path dir_;
};

TEST_F(ConverterTest, RefusesUnknownConversionNames) {
  auto result = Converter::build(dir_.string(), "t2x");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "t2x not valid");
  // A known name gets as far as its configuration file.
  result = Converter::build(dir_.string(), "tw2sp");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(),
            "open " + dir_.string() + "/config/tw2sp.json: no such file or directory");
}

TEST_F(ConverterTest, ConfigurationFailures) {
  writeFile("dictionary/a.txt", "a\tb\n");
  struct Case {
    const char* config;
    std::string failure;  // "%s" stands for the configuration's path
  };
  const Case cases[] = {
      {R"({"conversion_chain": []})", "name not found in %s"},
      {R"({"name": "x"})", "conversion_chain not found in %s"},
      {R"({"name": "x", "conversion_chain": [1]})", "should be map inside conversion_chain"},
      {R"({"name": "x", "conversion_chain": [{"x": 1}]})", "should have dict inside conversion_chain"},
      {R"({"name": "x", "conversion_chain": [{"dict": {"file": "a.txt", "n": 1000000,
          "m": {"z": [1, "b", true, null], "a": 0.5, "e": 0.00001, "f": -12.25}}}]})",
       "type not found in map[file:a.txt m:map[a:0.5 e:1e-05 f:-12.25 z:[1 b true <nil>]] n:1e+06]"},
      {R"({"name": "x", "conversion_chain": [{"dict": {"type": 3}}]})", "type should be string"},
      {R"({"name": "x", "conversion_chain": [{"dict": {"type": "ocd"}}]})", "type should be txt or group"},
      {R"({"name": "x", "conversion_chain": [{"dict": {"type": "txt"}}]})", "no file field found"},
      {R"({"name": "x", "conversion_chain": [{"dict": {"type": "group"}}]})", "no dicts field found"},
      {R"({"name": "x", "conversion_chain": [{"dict": {"type": "group", "dicts": "a"}}]})",
       "dicts field invalid"},
      {R"({"name": "x", "conversion_chain": [{"dict": {"type": "group", "dicts": [3]}}]})",
       "dicts items invalid"},
      // Nested groups are checked the same way.
      {R"({"name": "x", "conversion_chain": [{"dict": {"type": "group", "dicts": [
          {"type": "group", "dicts": [{"file": "b.txt", "k": 123456}]}]}}]})",
       "type not found in map[file:b.txt k:123456]"},
      // Malformed in ways without a text of their own.
      {R"([])", "top level should be map in %s"},
      {R"({"name": 1, "conversion_chain": []})", "name should be string in %s"},
      {R"({"name": "x", "conversion_chain": {}})", "conversion_chain should be list in %s"},
      {R"({"name": "x", "conversion_chain": [{"dict": {"type": "txt", "file": 1}}]})", "file should be string"},
      // The build stops at the first failure: the missing file comes first.
      {R"({"name": "x", "conversion_chain": [{"dict": {"type": "txt", "file": "missing.txt"}}, 7]})",
       "open " + dir_.string() + "/dictionary/missing.txt: no such file or directory"},
  };
  for (const Case& c : cases) {
    writeConfig(c.config);
    auto result = build();
    ASSERT_FALSE(result.ok()) << c.config;
    std::string want = c.failure;
    if (size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, configPath());
    EXPECT_EQ(result.error().text(), want) << c.config;
  }
}

TEST_F(ConverterTest, FileAndJsonFailures) {
  auto result = build();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "open " + configPath() + ": no such file or directory");

  writeConfig(R"({"name": "x", )");
  result = build();
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().text().empty());
  EXPECT_EQ(result.error().text().find(configPath()), std::string::npos);  // the JSON reader's own text
}

TEST_F(ConverterTest, EarlierDictionaryWinsAndLongestKeyWithinIt) {
  writeFile("dictionary/first.txt", "ab\tF\nabcd\tFF\n");
  writeFile("dictionary/second.txt", "abc\tS\nc\tC\nx\tX\n");
  writeGroupConfig(R"({"type": "txt", "file": "first.txt"}, {"type": "txt", "file": "second.txt"})");
  // At 0 the first dictionary matches "ab" (its longest match: "abcd" does
  // not fit), though the second holds the longer "abc".
  EXPECT_EQ(convert("abcx"), "FCX");
  EXPECT_EQ(convert("abcde"), "FFe");
  EXPECT_EQ(convert("zabz"), "zFz");
}

// Keys that end within a Chinese character's bytes, at its end, or go on
// past it: the walk through the character's own bytes is the same whichever
// way it is taken.
TEST_F(ConverterTest, KeysWithinAtAndPastAChineseCharacter) {
  writeFile("dictionary/first.txt",
            "\xE4\xB8\tP\n"  // the first two bytes of U+4E00 to U+4E3F
            "中\tZ\n中文\tZW\n中文字x\tZWZX\n");
  writeFile("dictionary/second.txt", "文\tW\n字\tZi\n丁丁\tDD\n");
  writeGroupConfig(R"({"type": "txt", "file": "first.txt"}, {"type": "txt", "file": "second.txt"})");
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"中文字", "ZWZi"},  // the longest key that fits, then the second dictionary
      {"中x", "Zx"},
      {"文中", "WZ"},
      {"字中文字x", "ZiZWZX"},
      // A key of two bytes matches at 丁 (U+4E01) in the first dictionary,
      // which wins; it counts as two code points, so the next one goes too.
      {"丁a", "P"},
      {"丁丁丁", "PP"},
      {"一", "P"},  // U+4E00
      {"乀", "乀"},  // U+4E40: its second byte is another
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.in), c.out) << c.in;
}

TEST_F(ConverterTest, DictionaryLineRules) {
  writeFile("dictionary/d.txt",
            "two\tV1 V2\n"           // two fields: pieces at white space
            "lead\t \xE3\x80\x80V1\xE3\x80\x80V2\n"  // ideographic spaces separate too
            "empty\t\tV2\n"          // three fields: the empty field is the first value
            "whole\tV 1\tV2\n"       // three fields: taken whole
            "crlf\tC\r\n"            // white space trimmed at both ends
            "notab\n"                // skipped
            "\n"                     // skipped
            "again\tOLD\n"
            "again\tNEW\n"           // the last line of a key wins
            "last\tL");              // a last line without line feed counts
  writeGroupConfig(R"({"type": "txt", "file": "d.txt"})");
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"two", "V1"},     {"lead", "V1"},     {"empty", ""},  {"whole", "V 1"},
      {"crlf", "C"},     {"notab", "notab"}, {"again", "NEW"}, {"last", "L"},
      {"twowhole", "V1V 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.in), c.out) << c.in;
}

TEST_F(ConverterTest, ByteOrderMarkStaysInFirstKey) {
  writeFile("dictionary/d.txt", "\xEF\xBB\xBFk\tA\nm\tB\n");
  writeGroupConfig(R"({"type": "txt", "file": "d.txt"})");
  EXPECT_EQ(convert("km"), "kB");
  EXPECT_EQ(convert("\xEF\xBB\xBFkm"), "AB");
}

TEST_F(ConverterTest, InvalidBytesDecodeAsReplacementCharacter) {
  writeFile("dictionary/d.txt", "\xEF\xBF\xBD\tR\n\xE4\xB8\xAD\t\xE4\xB8\x80\n");
  writeGroupConfig(R"({"type": "txt", "file": "d.txt"})");
  // The stray byte is matched as U+FFFD; a truncated sequence is one U+FFFD
  // per byte.
  EXPECT_EQ(convert("a\xFF" "b\xE4\xB8"), "aRbRR");
  EXPECT_EQ(convert("\xE4\xB8\xAD\xE6\x96\x87"), "\xE4\xB8\x80\xE6\x96\x87");  // 中文 -> 一文
}

TEST_F(ConverterTest, ChainPassesFeedEachOtherAndGroupsNestDepthFirst) {
  writeFile("dictionary/one.txt", "a\tb\n");
  writeFile("dictionary/two.txt", "b\tc\nab\tX\n");
  writeFile("dictionary/three.txt", "cc\tD\n");
  writeConfig(R"({"name": "x", "conversion_chain": [
      {"dict": {"type": "group", "dicts": [
          {"type": "group", "dicts": [{"type": "txt", "file": "one.txt"}]},
          {"type": "txt", "file": "two.txt"}]}},
      {"dict": "skipped"},
      {"dict": {"type": "txt", "file": "three.txt"}}]})");
  // Pass 1: "a" from one.txt (asked first), then "b" from two.txt: "bc";
  // then "ab" at 0 is never seen by two.txt. Pass 2 (three.txt) sees "bc".
  EXPECT_EQ(convert("ab"), "bc");
  EXPECT_EQ(convert("bb"), "D");
}

TEST_F(ConverterTest, EmptyChainLeavesTextAlone) {
  writeConfig(R"({"name": "x", "conversion_chain": []})");
  EXPECT_EQ(convert("a\xFF"), "a\xFF");
}

TEST(ConverterData, ConvertsTraditionalToSimplified) {
  auto converter = Converter::build(SUGGEST_SOURCE_DIR "/data/opencc", "t2s");
  ASSERT_TRUE(converter.ok()) << converter.error().text();
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"頭髮", "头发"},
      {"iPhone手機殼", "iPhone手机壳"},
      {"A頭1髮B", "A头1发B"},
      {"繁體中文", "繁体中文"},
      {"簡體", "简体"},
      {"包包", "包包"},
      {"hello, world", "hello, world"},
      {"한국어 かな 😀", "한국어 かな 😀"},
  };
  for (const Case& c : cases) {
    Result<std::string> out = (*converter)->convert(c.in);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, c.out) << c.in;
  }
}

}  // namespace
}  // namespace suggest
