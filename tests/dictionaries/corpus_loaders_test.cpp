#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corpus_fixture.h"
#include "dictionaries/manual_loader.h"
#include "dictionaries/sensitive_loader.h"

namespace suggest {
namespace {

class CorpusLoaders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixture::installSmallConverter(); }

  // Runs loadManual on the folder and returns what it printed.
  std::string runManual(const std::string& path) {
    fixture::CapturedStdout out;
    EXPECT_TRUE(loadManual(path, dictionaries).ok());
    return out.take();
  }
  std::string runSensitive(const std::string& path) {
    fixture::CapturedStdout out;
    EXPECT_TRUE(loadSensitive(path, dictionaries).ok());
    return out.take();
  }

  fixture::ScratchFolder folder;
  ReferenceDictionaries dictionaries;
};

struct WeightCase {
  std::string text;
  int32_t weight;
  std::string printed;  // the parse error line, if any
};

TEST(StrToInt, WeightsAndParseErrors) {
  const WeightCase cases[] = {
      {"", 0, ""},
      {"\\N", 0, ""},
      {"5", 5, ""},
      {"+5", 5, ""},
      {"007", 7, ""},
      {"-3", -3, ""},
      {"2147483647", 2147483647, ""},
      {"-2147483648", -2147483648, ""},
      {"4294967301", 5, ""},  // low 32 bits
      {"-9223372036854775808", 0, ""},
      {"9223372036854775807", -1, ""},
      {"5.0", 0, "strconv.ParseInt: parsing \"5.0\": invalid syntax\n"},
      {" 5", 0, "strconv.ParseInt: parsing \" 5\": invalid syntax\n"},
      {"+", 0, "strconv.ParseInt: parsing \"+\": invalid syntax\n"},
      {"1_000", 0, "strconv.ParseInt: parsing \"1_000\": invalid syntax\n"},
      {"\\n", 0, "strconv.ParseInt: parsing \"\\\\n\": invalid syntax\n"},
      {"9223372036854775808", -1, "strconv.ParseInt: parsing \"9223372036854775808\": value out of range\n"},
      {"99999999999999999999", -1, "strconv.ParseInt: parsing \"99999999999999999999\": value out of range\n"},
      {"-99999999999999999999", 0, "strconv.ParseInt: parsing \"-99999999999999999999\": value out of range\n"},
      // The overflow is found before the bad byte behind it.
      {"99999999999999999999x", -1, "strconv.ParseInt: parsing \"99999999999999999999x\": value out of range\n"},
      {"\"\t\x01\xff漢", 0, "strconv.ParseInt: parsing \"\\\"\\t\\x01\\xff漢\": invalid syntax\n"},
  };
  for (const WeightCase& c : cases) {
    fixture::CapturedStdout out;
    EXPECT_EQ(strToInt(c.text), c.weight) << c.text;
    EXPECT_EQ(out.take(), c.printed) << c.text;
  }
}

// A character that does not print is written as its escape, so that the
// error line shows every character of the weight text.
TEST(StrToInt, ErrorLinesEscapeEveryCharacterThatDoesNotPrint) {
  const struct {
    std::string text;
    std::string quoted;  // between the quotes of the error line
  } cases[] = {
      {"5\u0085", "5\\u0085"},          // a C1 control (next line)
      {"5\u00a0", "5\\u00a0"},          // no-break space
      {"5\u00ad", "5\\u00ad"},          // soft hyphen, a format character
      {"\u200b5", "\\u200b5"},          // zero width space
      {"5\u2028", "5\\u2028"},          // line separator
      {"5\u2029", "5\\u2029"},          // paragraph separator
      {"\ufeff5", "\\ufeff5"},          // byte order mark
      {"5\u3000", "5\\u3000"},          // ideographic space
      {"5\ue000", "5\\ue000"},          // private use
      {"5\u0378", "5\\u0378"},          // unassigned
      {"5\U000e0001", "5\\U000e0001"},  // language tag, above U+FFFF
      {"5\U0001f9e7", "5\\U0001f9e7"},  // assigned only after Unicode 10.0
      {"5\U0010ffff", "5\\U0010ffff"},  // a noncharacter
      // Printing characters stay as they are, marks and symbols included.
      {"5 \u00a9\u6f22e\u0301\U0001f600\ufffd", "5 \u00a9\u6f22e\u0301\U0001f600\ufffd"},
  };
  for (const auto& c : cases) {
    fixture::CapturedStdout out;
    EXPECT_EQ(strToInt(c.text), 0) << c.text;
    EXPECT_EQ(out.take(), "strconv.ParseInt: parsing \"" + c.quoted + "\": invalid syntax\n") << c.text;
  }
}

TEST_F(CorpusLoaders, ManualLineRule) {
  folder.write("a.txt",
               "lumo bag|5\n"
               "  LUMO  Bag |5|spring|x\r\n"
               "null weight|\\N\n"
               "empty weight|\n"
               "no bar here\n"
               "\n"
               "Plus|+5\n"
               "zeros|007\n"
               "minus|-3\n"
               "wide|4294967301\n"
               "漢|1\n"
               "twice|2\n"
               "twice|4");
  // "no bar here" and the empty line name no weight and are skipped.
  EXPECT_EQ(runManual(folder.path()),
            "map[empty weight:0 lumo bag:5 minus:-3 null weight:0 plus:5 twice:4 wide:5 zeros:7 汉:1]\n");
}

TEST_F(CorpusLoaders, ManualBadWeightsStillCountAsManual) {
  folder.write("w.txt", "dot|5.0\nspace| 5\nhuge|99999999999999999999\n");
  EXPECT_EQ(runManual(folder.path()),
            "strconv.ParseInt: parsing \"5.0\": invalid syntax\n"
            "strconv.ParseInt: parsing \" 5\": invalid syntax\n"
            "strconv.ParseInt: parsing \"99999999999999999999\": value out of range\n"
            "map[dot:0 huge:-1 space:0]\n");
}

TEST_F(CorpusLoaders, ManualLaterFileAndLaterLineWin) {
  folder.write("b.txt", "Lumo|9\n");
  folder.write("a.txt", "lumo|2\nsame|1\nSAME|3\n");
  folder.write(".notes", "hidden|6\n");
  folder.mkdir("sub");
  folder.write("sub/c.txt", "lumo|100\n");
  EXPECT_EQ(runManual(folder.path()), "map[hidden:6 lumo:9 same:3]\n");
}

TEST_F(CorpusLoaders, ManualLongLineArrivesInPieces) {
  // 4,090 bytes of keyword, then "|12|" and more: the first piece carries the
  // weight 12 (its second field is cut to "12"), the 904-byte rest has no bar.
  std::string keyword(4090, 'k');
  std::string line = keyword + "|12|" + std::string(5000 - 4094, 'z');
  ASSERT_EQ(line.size(), 5000u);
  folder.write("long.txt", line + "\nshort|1\n");
  runManual(folder.path());
  EXPECT_EQ(dictionaries.manualMap.size(), 2u);
  EXPECT_EQ(dictionaries.manualMap.at(keyword), 12);
  EXPECT_EQ(dictionaries.manualMap.at("short"), 1);
}

// A folder that cannot be listed: the manual loader prints the empty dump
// and reports why, for a log line; the sensitive loader prints nothing and
// fails, for the run to stop. An empty folder is an empty dictionary.
TEST_F(CorpusLoaders, FolderThatCannotBeListedAndEmptyFolder) {
  folder.write("plain", "lumo|1\n");
  folder.mkdir("empty");
  const struct {
    std::string path;
    std::string error;  // "" loads
  } cases[] = {
      {folder.path() + "/empty", ""},
      {folder.path() + "/missing", "cannot list " + folder.path() + "/missing: No such file or directory"},
      {folder.path() + "/plain", "cannot list " + folder.path() + "/plain: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ReferenceDictionaries loaded;
    fixture::CapturedStdout manualOut;
    Status manual = loadManual(c.path, loaded);
    EXPECT_EQ(manualOut.take(), "map[]\n");
    fixture::CapturedStdout sensitiveOut;
    Status sensitive = loadSensitive(c.path, loaded);
    EXPECT_EQ(sensitiveOut.take(), c.error.empty() ? "map[]\n" : "");
    for (const Status* s : {&manual, &sensitive}) {
      EXPECT_EQ(s->ok(), c.error.empty());
      if (!s->ok()) {
        EXPECT_EQ(s->error().text(), c.error);
      }
    }
    EXPECT_TRUE(loaded.manualMap.empty());
    EXPECT_TRUE(loaded.sensitiveMap.empty());
  }
}

TEST_F(CorpusLoaders, UnreadableEntryPrintsOpenErrorAndLoadingGoesOn) {
  folder.symlink("gone", "a-broken");
  folder.write("b.txt", "lumo|1\n");
  EXPECT_EQ(runManual(folder.path()),
            "open " + folder.path() + "/a-broken: no such file or directory" + "map[lumo:1]\n");
  EXPECT_EQ(runSensitive(folder.path()),
            "open " + folder.path() + "/a-broken: no such file or directory" + "map[lumo|1:true]\n");
}

TEST_F(CorpusLoaders, SensitiveWholeLinesCleanedTwice) {
  folder.write("a.txt", "Lumo  Bag\r\na|b\n\n   \n甲\n寶\n");
  folder.write("b.txt", "lumo bag\n");
  folder.mkdir("sub");
  folder.write("sub/x.txt", "never\n");
  // 甲 cleans to 乙 and again to 丙; the key is the twice-converted text.
  EXPECT_EQ(runSensitive(folder.path()), "map[:true a|b:true lumo bag:true 丙:true 宝:true]\n");
}

TEST_F(CorpusLoaders, SensitiveLongLineArrivesInPieces) {
  folder.write("long.txt", std::string(5000, 's'));
  runSensitive(folder.path());
  EXPECT_EQ(dictionaries.sensitiveMap,
            (std::unordered_set<std::string>{std::string(4096, 's'), std::string(904, 's')}));
}

}  // namespace
}  // namespace suggest
