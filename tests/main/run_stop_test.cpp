// End-to-end runs of suggest-rebuild that must end by themselves: against a
// cluster that stops answering but keeps its connections (a stand-in that
// holds every request, or one stopped with SIGSTOP), and when the run is sent
// SIGTERM or SIGINT. Each must end in bounded time with "Cost", the summary,
// the metrics file and a true exit status.
//
// The statistics table holds 1,000,010 rows (151 chunks); every 50th carries
// a keyword kw<n> that passes every quality rule.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/main/run_harness.h"
#include "tests/main/run_suite.h"

namespace suggest::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr int64_t kRows = 1'000'010;
constexpr int kPassEvery = 50;
constexpr int64_t kChunks = 151;
constexpr const char* kAlias = "search_suggest_index";
constexpr const char* kSlowDatabase = "e2eStopSlow";

int64_t idOfRow(int64_t n) { return n + n / 2; }

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

class RunStopTest : public RunSuite {
 protected:
  static void SetUpTestSuite() {
    if (!openSuite("e2e-stop")) return;
    fs::create_directories(work_ / "metrics");
    writeFile(work_ / "sensitive" / "words.txt", "赌博\n");
    loadTables(keywordRows(kRows, kPassEvery, idOfRow).rows, "", kErpRowsSql);
    // Chunks that take a third of a second each: the run is still reading
    // when its first commit is reported, whatever the machine.
    if (Status s = makeSlowStatisticsView(kSlowDatabase, "0.05"); !s.ok()) failSuite(s.error().text());
  }

  void SetUp() override {
    RunSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    startStandin("");
    fs::remove(metricsFile());
  }

  void TearDown() override {
    // A stand-in stopped by a case must be able to take its own stop.
    if (standin_) standin_->signal(SIGCONT);
  }

  static std::string metricsFile() { return (work_ / "metrics" / "suggest-rebuild.prom").string(); }

  Environment environment() const {
    Environment env = runEnvironment(*standin_);
    env["SUGGEST_METRICS_FILE"] = metricsFile();
    env["SUGGEST_WAREHOUSE_DATABASE"] = kSlowDatabase;
    return env;
  }

  // Slow commits keep the run busy long enough for a fault to meet it midway.
  void slowCommits() { ASSERT_TRUE(standin_->control("/_standin/delay?ms=200&requests=1000000")); }

  // What every bounded end shows: the elapsed time, the summary, the metrics
  // file with the exit status.
  static void expectReportedEnd(const RunOutcome& run, int exitStatus) {
    EXPECT_FALSE(run.timedOut) << "the run did not end\n" << tail(run.err);
    EXPECT_EQ(run.signal, 0) << "the run died of signal " << run.signal;
    EXPECT_EQ(run.exitCode, exitStatus) << tail(run.err);
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\nCost [0-9]+ ms\n"))) << tail(run.out);
    EXPECT_NE(run.err.find("summary: documents sent"), std::string::npos) << tail(run.err);
    const std::string metrics = readFile(metricsFile());
    EXPECT_NE(metrics.find("suggest_rebuild_last_run_exit_status " + std::to_string(exitStatus) + "\n"),
              std::string::npos)
        << "metrics file:\n" << metrics;
    EXPECT_EQ(metrics.find("suggest_rebuild_last_success_timestamp_seconds"), std::string::npos) << metrics;
  }
};

// How a cluster stops answering while its connections stay open.
struct Stall {
  const char* name;
  bool sigstop;  // the node's process stopped; else the stand-in holds every request
};

std::ostream& operator<<(std::ostream& out, const Stall& s) { return out << s.name; }

class StalledClusterTest : public RunStopTest, public ::testing::WithParamInterface<Stall> {};

// The requests in flight run out of their timeout, the cluster wait counts
// from the cluster's last answer, and the run ends with what it has: within
// about the cluster wait plus one request timeout.
TEST_P(StalledClusterTest, EndsWithinTheClusterWaitAndOneRequestTimeout) {
  slowCommits();
  auto env = environment();
  env["SUGGEST_CLUSTER_WAIT_SECONDS"] = "4";
  env["SUGGEST_ES_REQUEST_TIMEOUT_SECONDS"] = "3";
  std::optional<Clock::time_point> stalledAt;
  RunOutcome run = runProgram(env, seconds(120), [&](const std::string& out) {
    if (stalledAt || out.find("commit successfully") == std::string::npos) return;
    if (GetParam().sigstop) {
      standin_->signal(SIGSTOP);
    } else {
      EXPECT_TRUE(standin_->control("/_standin/hold?seconds=600"));
    }
    stalledAt = Clock::now();
  });
  ASSERT_TRUE(stalledAt) << "the run committed nothing\n" << tail(run.err);
  const double took = secondsSince(*stalledAt);
  expectReportedEnd(run, 1);
  // The wait of 4 s and a timeout of 3 s, with slack for a busy machine.
  EXPECT_LT(took, 25.0);
  EXPECT_NE(run.err.find("giving the cluster up"), std::string::npos) << tail(run.err);
  std::cout << "[ stalled ] " << GetParam().name << ": the run ended " << took << " s after the cluster stalled\n";
}

INSTANTIATE_TEST_SUITE_P(Stalls, StalledClusterTest,
                         ::testing::Values(Stall{"held", false}, Stall{"sigstop", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// One stop signal: no new chunk starts, the chunks end at a row, what was
// handed off is flushed within its bound, and the run reports and exits 1.
// With the cluster held as well, the flush bound is what ends it.
struct StopCase {
  const char* name;
  int signal;
  bool clusterHeld;
};

std::ostream& operator<<(std::ostream& out, const StopCase& c) { return out << c.name; }

class StopSignalTest : public RunStopTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopSignalTest, EndsCleanlyWithinThirtySeconds) {
  slowCommits();
  std::optional<Clock::time_point> signalledAt;
  RunOutcome run = runProgramSignalled(environment(), seconds(120), [&](const std::string& out) {
    if (signalledAt || out.find("commit successfully") == std::string::npos) return 0;
    if (GetParam().clusterHeld) {
      EXPECT_TRUE(standin_->control("/_standin/hold?seconds=600"));
    }
    signalledAt = Clock::now();
    return GetParam().signal;
  });
  ASSERT_TRUE(signalledAt) << tail(run.err);
  const double took = secondsSince(*signalledAt);
  expectReportedEnd(run, 1);
  EXPECT_LT(took, 30.0) << tail(run.err);
  EXPECT_NE(run.err.find(std::string("stopped by ") + (GetParam().signal == SIGTERM ? "SIGTERM" : "SIGINT")),
            std::string::npos)
      << tail(run.err);
  EXPECT_LT(countLines(run.out, " doing."), static_cast<size_t>(kChunks)) << "every chunk was started";
  EXPECT_EQ(countLines(run.out, " doing."), countLines(run.out, " done.")) << "a chunk did not end";
  std::cout << "[ stopped ] " << GetParam().name << ": the run ended " << took << " s after the signal\n";
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest,
                         ::testing::Values(StopCase{"sigterm", SIGTERM, false}, StopCase{"sigint", SIGINT, false},
                                           StopCase{"sigterm_cluster_held", SIGTERM, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second signal does not wait for the flush: the process ends at once with
// 128 + the signal's number.
TEST_F(RunStopTest, SecondSignalEndsAtOnce) {
  slowCommits();
  int sent = 0;
  std::optional<Clock::time_point> secondAt;
  RunOutcome run = runProgramSignalled(environment(), seconds(120), [&](const std::string& out) {
    if (sent == 0 && out.find("commit successfully") != std::string::npos) {
      // The flush cannot end while the cluster holds every request.
      EXPECT_TRUE(standin_->control("/_standin/hold?seconds=600"));
      ++sent;
      return SIGINT;
    }
    if (sent == 1) {
      ++sent;
      secondAt = Clock::now();
      return SIGINT;
    }
    return 0;
  });
  ASSERT_TRUE(secondAt);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 128 + SIGINT) << tail(run.err);
  EXPECT_LT(secondsSince(*secondAt), 5.0);
}

// A rebuild that is stopped deletes its new generation and leaves the alias
// where it was: here, on the generation of the rebuild before it.
TEST_F(RunStopTest, StoppedRebuildLeavesTheAliasAndDeletesItsGeneration) {
  auto env = environment();
  env["SUGGEST_INDEX_MODE"] = "rebuild";
  RunOutcome first = runProgram(env, seconds(120));
  ASSERT_EQ(first.exitCode, 0) << tail(first.err);
  auto aliasBefore = standin_->get(std::string("/_alias/") + kAlias);
  ASSERT_TRUE(aliasBefore) << aliasBefore.error().text();
  auto indicesBefore = standin_->get("/_cat/indices?format=json&h=index");
  ASSERT_TRUE(indicesBefore);
  // Generations are named by the second a run starts in.
  std::this_thread::sleep_for(seconds(1));

  slowCommits();
  fs::remove(metricsFile());
  std::optional<Clock::time_point> signalledAt;
  RunOutcome run = runProgramSignalled(env, seconds(120), [&](const std::string& out) {
    if (signalledAt || out.find("commit successfully") == std::string::npos) return 0;
    signalledAt = Clock::now();
    return SIGTERM;
  });
  ASSERT_TRUE(signalledAt);
  expectReportedEnd(run, 1);
  EXPECT_LT(secondsSince(*signalledAt), 30.0);
  EXPECT_NE(run.err.find("deleted the new generation"), std::string::npos) << tail(run.err);
  auto aliasAfter = standin_->get(std::string("/_alias/") + kAlias);
  ASSERT_TRUE(aliasAfter);
  EXPECT_EQ(*aliasAfter, *aliasBefore);
  auto indicesAfter = standin_->get("/_cat/indices?format=json&h=index");
  ASSERT_TRUE(indicesAfter);
  EXPECT_EQ(*indicesAfter, *indicesBefore) << "the stopped run left an index behind";
}

}  // namespace
}  // namespace suggest::testing
