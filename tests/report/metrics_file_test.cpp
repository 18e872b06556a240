// The metrics file: its text passes promtool's lint, the last success is
// carried over from the previous file when a run fails, and the file is
// replaced whole or not at all.
#include "report/metrics_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "report/run_report.h"
#include "tests/support/unprivileged.h"

namespace suggest {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class MetricsDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "metrics-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }
  fs::path dir_;
};

RunMetrics sampleMetrics() {
  RunMetrics m;
  m.endedAt = 1766284800.25;
  m.durationSeconds = 12.5;
  m.exitStatus = 1;
  m.lastSuccessAt = 1766198400;
  m.counts = emptyRunCounts();
  m.counts.rowsRead = 1000010;
  m.counts.documentsDelivered = 19990;
  m.counts.documentsRejected = 10;
  m.counts.recordsDropped[0].second = 3;
  return m;
}

TEST_F(MetricsDir, TextPassesPromtoolAndNamesEveryGauge) {
  const std::string text = formatMetrics(sampleMetrics());
  for (const char* line :
       {"suggest_rebuild_last_run_timestamp_seconds 1766284800.250\n", "suggest_rebuild_last_run_exit_status 1\n",
        "suggest_rebuild_last_run_duration_seconds 12.500\n", "suggest_rebuild_last_run_size_guard_stopped 0\n",
        "suggest_rebuild_last_success_timestamp_seconds 1766198400\n", "suggest_rebuild_rows_read 1000010\n",
        "suggest_rebuild_rows_skipped{reason=\"no_keyword\"} 0\n",
        "suggest_rebuild_records_dropped{rule=\"sensitive\"} 3\n",
        "suggest_rebuild_records_dropped{rule=\"low_quality_when_rare\"} 0\n", "suggest_rebuild_documents_sent 0\n",
        "suggest_rebuild_documents_delivered 19990\n", "suggest_rebuild_documents_rejected 10\n",
        "suggest_rebuild_documents_superseded 0\n", "suggest_rebuild_documents_unconfirmed 0\n",
        "suggest_rebuild_documents_pending 0\n", "suggest_rebuild_chunks_failed 0\n",
        "suggest_rebuild_word_map_keywords 0\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  }
  const fs::path file = dir_ / "lint.prom";
  ASSERT_TRUE(writeFileAtomically(file.string(), text).ok());
  const std::string command =
      "promtool check metrics < '" + file.string() + "' > '" + (dir_ / "lint.out").string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << readFile(dir_ / "lint.out");
}

TEST(MetricsText, LastSuccessIsReadFromItsOwnLineOnly) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"", std::nullopt},
      {"# HELP suggest_rebuild_last_success_timestamp_seconds When ...\n", std::nullopt},
      {"suggest_rebuild_last_success_timestamp_seconds_other 5\n", std::nullopt},
      {"suggest_rebuild_last_success_timestamp_seconds 17x\n", std::nullopt},
      {"a 1\nsuggest_rebuild_last_success_timestamp_seconds 1766198400.125\nb 2\n", 1766198400.125},
      {"suggest_rebuild_last_success_timestamp_seconds 42", 42},
  };
  for (const Case& c : cases) EXPECT_EQ(lastSuccessIn(c.text), c.expected) << c.text;
}

TEST_F(MetricsDir, FailedRunCarriesTheLastSuccessOverAndSucceededRunSetsItsOwn) {
  const std::string path = (dir_ / "suggest-rebuild.prom").string();
  RunReport(path).finish(2);  // no earlier file: no success known
  EXPECT_EQ(readFile(path).find("last_success_timestamp_seconds "), std::string::npos) << readFile(path);

  const double before = static_cast<double>(time(nullptr));
  RunReport(path).finish(0);
  const std::optional<double> success = readLastSuccess(path);
  ASSERT_TRUE(success.has_value());
  EXPECT_GE(*success, before);

  for (int failed : {1, 2}) {
    RunReport(path).finish(failed);
    const std::string text = readFile(path);
    EXPECT_EQ(readLastSuccess(path), success);
    EXPECT_NE(text.find("suggest_rebuild_last_run_exit_status " + std::to_string(failed) + "\n"), std::string::npos);
  }
}

// A run whose size guard started no chunk ends with status 0, but is not the
// success an alert waits for: the gauge says so and the last success stays.
TEST_F(MetricsDir, SizeGuardStopIsNoSuccess) {
  const std::string path = (dir_ / "suggest-rebuild.prom").string();
  std::ofstream(path) << "suggest_rebuild_last_success_timestamp_seconds 1766198400\n";
  struct Case {
    const char* what;
    int exitStatus;
    bool guardStopped;
    const char* gauge;
    bool successKept;
  } cases[] = {
      {"stopped by the size guard", 0, true, "suggest_rebuild_last_run_size_guard_stopped 1\n", true},
      {"a stop", 2, false, "suggest_rebuild_last_run_size_guard_stopped 0\n", true},
      {"a success", 0, false, "suggest_rebuild_last_run_size_guard_stopped 0\n", false},
  };
  for (const Case& c : cases) {
    RunReport report(path);
    if (c.guardStopped) report.setSizeGuardStopped();
    report.finish(c.exitStatus);
    const std::string text = readFile(path);
    EXPECT_NE(text.find(c.gauge), std::string::npos) << c.what << "\n" << text;
    EXPECT_NE(text.find("suggest_rebuild_last_run_exit_status " + std::to_string(c.exitStatus) + "\n"),
              std::string::npos)
        << c.what;
    EXPECT_EQ(readLastSuccess(path) == std::optional<double>(1766198400), c.successKept) << c.what << "\n" << text;
  }
}

TEST_F(MetricsDir, ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  const std::string path = (dir_ / "suggest-rebuild.prom").string();
  std::ofstream(path) << "old text that is longer than the new one, so that a write in place would leave a tail\n";
  ASSERT_TRUE(writeFileAtomically(path, "new 1\n").ok());
  EXPECT_EQ(readFile(path), "new 1\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"suggest-rebuild.prom"});
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // the exporter runs as another user
}

TEST_F(MetricsDir, UnwritableFileIsAnErrorNamingItAndChangesNothing) {
  const std::string missingDir = (dir_ / "missing" / "suggest-rebuild.prom").string();
  Status s = writeFileAtomically(missingDir, "x 1\n");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().text().find(missingDir), std::string::npos) << s.error().text();

  const std::string path = (dir_ / "suggest-rebuild.prom").string();
  ASSERT_TRUE(writeFileAtomically(path, "kept 1\n").ok());
  // A folder the writer may not write to; root writes anywhere, so the
  // writer is nobody.
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  EXPECT_EXIT(
      {
        if (!testing::becomeUnprivileged()) std::_Exit(3);
        Status s = writeFileAtomically(path, "lost 1\n");
        std::fprintf(stderr, "outcome: %s\n", s.ok() ? "written" : s.error().text().c_str());
        std::_Exit(s.ok() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "outcome: metrics file .*: cannot create .*: Permission denied");
  ::chmod(dir_.c_str(), 0755);
  EXPECT_EQ(readFile(path), "kept 1\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"suggest-rebuild.prom"});
}

// The file is replaced, never written over: a new file takes the name, and
// a reader that opened the old one goes on reading the old text whole, as a
// scrape that began before the write does.
TEST_F(MetricsDir, AWriteReplacesTheFileAndAReaderKeepsTheOldOne) {
  const std::string path = (dir_ / "suggest-rebuild.prom").string();
  std::string old;
  for (int i = 0; i < 2000; ++i) old += "suggest_rebuild_old_" + std::to_string(i) + " 1\n";
  ASSERT_TRUE(writeFileAtomically(path, old).ok());
  struct stat before, after;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const int reader = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  char first[100];
  ASSERT_EQ(::read(reader, first, sizeof first), static_cast<ssize_t>(sizeof first));

  ASSERT_TRUE(writeFileAtomically(path, "new 1\n").ok());
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "the file was written in place";
  std::string seen(first, sizeof first);
  char buffer[4096];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(n));
  ::close(reader);
  EXPECT_EQ(seen, old) << "the reader of the old file did not read it whole";
  EXPECT_EQ(readFile(path), "new 1\n");
}

}  // namespace
}  // namespace suggest
