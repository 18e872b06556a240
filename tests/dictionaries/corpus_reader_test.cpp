#include "dictionaries/corpus_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corpus_fixture.h"
#include "tests/support/unprivileged.h"

namespace suggest {
namespace {

using Lines = std::vector<std::string>;

Lines splitWhole(const std::string& input) {
  Lines lines;
  LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
  splitter.feed(input);
  splitter.finish();
  return lines;
}

Lines splitByteByByte(const std::string& input) {
  Lines lines;
  LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
  for (char c : input) splitter.feed(std::string_view(&c, 1));
  splitter.finish();
  return lines;
}

struct SplitCase {
  const char* name;
  std::string input;
  Lines lines;
};

TEST(LineSplitter, LineEndsAndPieces) {
  const std::string x4095(4095, 'x'), x4096(4096, 'x'), x904(904, 'x');
  const SplitCase cases[] = {
      {"empty input gives no line", "", {}},
      {"last line without line feed", "a\nb", {"a", "b"}},
      {"CR before LF is line end", "a\r\nb\r\n", {"a", "b"}},
      {"lone CR is text", "a\rb\n", {"a\rb"}},
      {"CR at the very end is text", "abc\r", {"abc\r"}},
      {"empty lines are handed on", "\n\r\n\n", {"", "", ""}},
      {"5000-byte line is two pieces", std::string(5000, 'x') + "\n", {x4096, x904}},
      {"4096-byte line is one piece", x4096 + "\nz", {x4096, "z"}},
      {"CRLF straddling the piece end", x4096 + "\r\nz", {x4096, "z"}},
      {"4095 bytes and CRLF", x4095 + "\r\n", {x4095}},
      {"CR after a full piece opens the next", x4096 + "\ry\n", {x4096, "\ry"}},
      {"two CRs after a full piece", x4096 + "\r\r\n", {x4096, "\r"}},
      {"8192 bytes at end of input", std::string(8192, 'x'), {x4096, x4096}},
      {"full piece and CR at end of input", x4096 + "\r", {x4096, "\r"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(splitWhole(c.input), c.lines) << c.name;
    EXPECT_EQ(splitByteByByte(c.input), c.lines) << c.name << " (fed byte by byte)";
  }
}

TEST(ReadLines, ReadErrorEndsTheFile) {
  fixture::ScratchFolder folder;
  int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  Lines lines;
  EXPECT_EQ(readLines(fd, [&](std::string_view line) { lines.emplace_back(line); }), EISDIR);
  ::close(fd);
  EXPECT_TRUE(lines.empty());
}

TEST(CorpusFolder, ReadsFilesInByteOrderSkippingDirectories) {
  fixture::ScratchFolder folder;
  folder.write("b.txt", "b1\nb2");
  folder.write("a.txt", "a1\r\n");
  folder.write(".hidden", "h1\n");
  folder.write("Z.txt", "z1\n");  // upper case sorts before lower case
  folder.write("\xE9\x9C\xB2.txt", "u1\n");  // a non-ASCII name sorts after ASCII
  folder.mkdir("sub");
  folder.write("sub/inner.txt", "never read\n");
  folder.symlink("a.txt", "c-link");  // a link is opened through the link
  folder.symlink("sub", "d-dir-link");  // a link to a folder fails to read: nothing

  Lines lines;
  fixture::CapturedStdout out;
  EXPECT_TRUE(readCorpusFolder(folder.path(), [&](std::string_view line) { lines.emplace_back(line); }).ok());
  EXPECT_EQ(out.take(), "");
  EXPECT_EQ(lines, (Lines{"h1", "z1", "a1", "b1", "b2", "a1", "u1"}));
}

TEST(CorpusFolder, EntryThatCannotBeOpenedPrintsItsErrorAndIsSkipped) {
  // A link to a missing target fails to open for every user, root included.
  fixture::ScratchFolder folder;
  folder.symlink("nowhere", "a-broken");
  folder.write("b.txt", "kept\n");
  Lines lines;
  fixture::CapturedStdout out;
  EXPECT_TRUE(readCorpusFolder(folder.path(), [&](std::string_view line) { lines.emplace_back(line); }).ok());
  EXPECT_EQ(out.take(), "open " + folder.path() + "/a-broken: no such file or directory");
  EXPECT_EQ(lines, Lines{"kept"});
}

// A file its reader may not read, the one failure to open that root never
// meets: the folder is read as nobody.
TEST(CorpusFolder, FileWithoutReadPermissionPrintsItsErrorAndIsSkipped) {
  fixture::ScratchFolder folder;
  folder.write("a-closed.txt", "never read\n");
  folder.write("b.txt", "kept\n");
  ASSERT_EQ(::chmod((folder.path() + "/a-closed.txt").c_str(), 0), 0);
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const std::string expected = "open " + folder.path() + "/a-closed.txt: permission denied|kept|";
  EXPECT_EXIT(
      {
        if (!testing::becomeUnprivileged()) std::_Exit(3);
        std::string seen;
        fixture::CapturedStdout out;
        readCorpusFolder(folder.path(), [&](std::string_view line) { (seen += line) += '|'; });
        seen = out.take() + "|" + seen;
        std::fprintf(stderr, "seen: %s\n", seen.c_str());
        std::_Exit(seen == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "seen: ");
}

TEST(CorpusFolder, FolderThatCannotBeListedFailsSilentlyAndReadsNothing) {
  fixture::ScratchFolder folder;
  folder.write("file", "x\n");
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {folder.path() + "/missing", "cannot list " + folder.path() + "/missing: No such file or directory"},
      {folder.path() + "/file", "cannot list " + folder.path() + "/file: Not a directory"},
  };
  for (const auto& c : cases) {
    Lines lines;
    fixture::CapturedStdout out;
    Status read = readCorpusFolder(c.path, [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(out.take(), "") << c.path;
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(read.error().text(), c.error);
    EXPECT_TRUE(lines.empty()) << c.path;
  }
}

TEST(ErrnoReason, LowerCaseWording) {
  EXPECT_EQ(errnoReason(ENOENT), "no such file or directory");
  EXPECT_EQ(errnoReason(EACCES), "permission denied");
  EXPECT_EQ(errnoReason(ELOOP), "too many levels of symbolic links");
}

}  // namespace
}  // namespace suggest
