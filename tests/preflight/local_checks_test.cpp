// The checks of what lies on this machine, against real folders: the corpus
// folders as the loaders take them, and the metrics file's folder as the
// running user can write it.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "preflight/check_line.h"
#include "preflight/folder_check.h"
#include "preflight/metrics_check.h"
#include "tests/dictionaries/corpus_fixture.h"

namespace suggest {
namespace {

using fixture::ScratchFolder;

TEST(CorpusFolderCheck, JudgedAsTheLoadersTakeTheFolder) {
  ScratchFolder root;
  root.mkdir("good");
  root.write("good/a.txt", "lumo|1\n");
  root.write("good/.hidden", "x\n");
  root.mkdir("good/sub");  // skipped, as the loaders skip it
  // A named pipe without a writer reads as an empty file: the check must not
  // wait on it either.
  ASSERT_EQ(::mkfifo((root.path() + "/good/pipe").c_str(), 0644), 0);
  root.mkdir("passed");
  root.write("passed/b.txt", "lumo\n");
  root.symlink("nowhere", "passed/a-broken");  // fails to open, for root too
  root.symlink(root.path() + "/good/sub", "passed/c-folder-link");  // opens, fails to read
  root.write("plain", "x\n");
  const std::string p = root.path();
  const struct {
    std::string folder;
    CheckVerdict manual, sensitive;
    std::string manualLine, sensitiveLine;  // "" when it is the manual line under the other name
  } cases[] = {
      {p + "/good", CheckVerdict::kOk, CheckVerdict::kOk, "manual folder: ok (" + p + "/good, 3 files)", ""},
      {p + "/passed", CheckVerdict::kWarning, CheckVerdict::kWarning,
       "manual folder: warning: " + p + "/passed, 1 file; a run reads past 2 entries: open " + p +
           "/passed/a-broken: no such file or directory and 1 more",
       ""},
      {p + "/missing", CheckVerdict::kWarning, CheckVerdict::kFailed,
       "manual folder: warning: cannot list " + p + "/missing: No such file or directory: a run goes on with an "
       "empty dictionary",
       "sensitive folder: cannot list " + p + "/missing: No such file or directory: a run stops at its load"},
      {p + "/plain", CheckVerdict::kWarning, CheckVerdict::kFailed,
       "manual folder: warning: cannot list " + p + "/plain: Not a directory: a run goes on with an empty dictionary",
       "sensitive folder: cannot list " + p + "/plain: Not a directory: a run stops at its load"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const CheckLine manual = checkManualFolder(c.folder);
    const CheckLine sensitive = checkSensitiveFolder(c.folder);
    EXPECT_EQ(manual.verdict, c.manual);
    EXPECT_EQ(sensitive.verdict, c.sensitive);
    EXPECT_EQ(formatCheckLine(manual), c.manualLine);
    if (c.sensitiveLine.empty()) {
      EXPECT_EQ(formatCheckLine(sensitive), "sensitive" + c.manualLine.substr(6));
    } else {
      EXPECT_EQ(formatCheckLine(sensitive), c.sensitiveLine);
    }
  }
}

// The folder's entries after the check: it leaves nothing behind.
size_t entriesIn(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST(MetricsFileCheck, CreatesAndRemovesATemporaryFileWithoutTouchingTheFile) {
  ScratchFolder folder;
  const std::string file = folder.path() + "/suggest-rebuild.prom";
  EXPECT_EQ(formatCheckLine(checkMetricsFile(file)), "metrics file: ok (" + folder.path() + " is writable)");
  EXPECT_EQ(entriesIn(folder.path()), 0u);

  const std::string missing = folder.path() + "/missing/suggest-rebuild.prom";
  EXPECT_EQ(formatCheckLine(checkMetricsFile(missing)),
            "metrics file: warning: cannot create a file in " + folder.path() +
                "/missing: No such file or directory: a run does not write " + missing);
}

// Root passes every permission bit, so as root the case runs in a child that
// has become nobody; as any other user, in a folder it may not write.
std::string checkAsAnotherUser(const std::string& folder, const std::string& file) {
  if (::geteuid() != 0) {
    EXPECT_EQ(::chmod(folder.c_str(), 0555), 0);
    const std::string line = formatCheckLine(checkMetricsFile(file));
    ::chmod(folder.c_str(), 0755);
    return line;
  }
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return "no user nobody";
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
        ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0) {
      ::_exit(3);
    }
    const std::string line = formatCheckLine(checkMetricsFile(file));
    ::_exit(::write(pipeFds[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 4);
  }
  ::close(pipeFds[1]);
  std::string line;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) line.append(buffer, size_t(n));
  ::close(pipeFds[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the check as nobody did not finish: " + std::to_string(status);
  }
  return line;
}

TEST(MetricsFileCheck, AFolderTheUserMayNotWriteIsAWarning) {
  ScratchFolder folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const std::string file = folder.path() + "/suggest-rebuild.prom";
  EXPECT_EQ(checkAsAnotherUser(folder.path(), file), "metrics file: warning: cannot create a file in " +
                                                         folder.path() + ": Permission denied: a run does not write " +
                                                         file);
  EXPECT_EQ(entriesIn(folder.path()), 0u);
}

}  // namespace
}  // namespace suggest
