// suggest-rebuild: rebuilds the keyword suggestion index from the warehouse's
// search statistics. Settings come from the environment; with no argument the
// program runs once, --check tries what a run needs without writing anything,
// suggest PREFIX shows what the index offers for a prefix.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "main/check_command.h"
#include "main/command_line.h"
#include "main/driver.h"
#include "main/settings.h"
#include "main/unknown_settings.h"
#include "report/run_report.h"
#include "shutdown/stop_signals.h"
#include "suggestions/suggest_command.h"
#include "support/console.h"
#include "support/not_dumpable.h"

namespace {

using suggest::RunReport;

// The run's report, once its settings are known.
RunReport* runReport = nullptr;

// Taken by whichever thread ends the run — the main thread, a stop, the
// watcher of a stop signal that was not obeyed in time — and never given
// back: the one that takes it writes the metrics file and ends the process,
// and any other waits here until it has.
std::mutex& endOfRun() {
  static std::mutex mu;
  return mu;
}

[[noreturn]] void endRun(int status) {
  endOfRun().lock();
  if (runReport != nullptr) runReport->finish(status);
  // _exit: the indexer's threads are still running and must not meet static
  // destructors; everything written went out in single writes already.
  _exit(status);
}

// From the moment the settings are read, the process holds the passwords and
// the API key: none of its memory may reach a core dump or another process.
void keepSecretsInProcess() {
  if (suggest::Status kept = suggest::makeNotDumpable(); !kept.ok()) suggest::writeStderrLine(kept.error().text());
}

// A run: exit status 0 all delivered, 1 something lost or cut short by a stop
// signal, 2 stopped. The metrics file, when one is set, is written at every
// one of these ends.
int runOnce() {
  using namespace suggest;
  // A fixed threshold: a chunk's cells (1.4 MB) stay in the threads' malloc
  // pools, where the next chunk reuses them instead of faulting in fresh
  // pages, whatever larger blocks were mapped and unmapped before.
  mallopt(M_MMAP_THRESHOLD, 2 << 20);
  // Memory freed in a thread's pool stays there for the next chunk or commit:
  // giving pages back and taking them again costs system calls that stop
  // every thread of the process, each time.
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  // A few pools for the run's eighty-odd threads instead of one each: every
  // pool keeps what its threads freed, and most threads wait on the network
  // or the warehouse, so they rarely meet in one.
  mallopt(M_ARENA_MAX, 8);
  for (const std::string& warning : unknownSettingWarnings()) logLine(warning);
  Result<RunSettings> settings = readRunSettings();
  if (!settings.ok()) {
    writeStderrLine(settings.error().text());  // every problem, one line each
    // Settings that fail still leave a usable metrics file setting, most of
    // the time: the failure should reach the alert like any other stop.
    Result<std::string> metricsFile = readMetricsFile();
    if (metricsFile.ok() && !metricsFile->empty()) RunReport(*metricsFile).finish(2);
    return 2;
  }
  keepSecretsInProcess();
  static RunReport report(settings->metricsFile);
  runReport = &report;
  setStopHook([] {
    endOfRun().lock();  // held until the process ends
    report.finish(2);
  });
  // Before any other thread exists, so that every thread inherits the mask;
  // reading the settings starts none.
  static RunStop runStop;
  StopSignalOptions signalOptions;
  signalOptions.overdue = [](int signal) { endRun(128 + signal); };
  if (Status watching = watchStopSignals(runStop, std::move(signalOptions)); !watching.ok()) {
    writeStderrLine(watching.error().text());
    endRun(2);
  }
  endRun(runTask(*settings, report, runStop));
}

// suggest PREFIX: the cluster's settings only; a usage error was caught before.
int suggestOnce(const suggest::CommandLine& commandLine) {
  using namespace suggest;
  Result<ClusterSettings> cluster = readClusterSettings();
  if (!cluster.ok()) {
    writeStderrLine(cluster.error().text());
    return 2;
  }
  keepSecretsInProcess();
  SuggestionSource source{cluster->esURL, cluster->esCaFile, cluster->esApiKey,
                          std::chrono::seconds(cluster->esRequestTimeoutSeconds), cluster->esUsername,
                          cluster->esPassword};
  return runSuggestCommand(source, commandLine.prefix, commandLine.size);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace suggest;
  const CommandLine commandLine = parseCommandLine(argc, argv);
  switch (commandLine.command) {
    case Command::kRun:
      return runOnce();
    case Command::kCheck:
      keepSecretsInProcess();  // the check reads the same settings as a run
      return runCheckCommand();
    case Command::kSuggest:
      return suggestOnce(commandLine);
    case Command::kHelp:
      writeStdout(usageText());
      return 0;
    case Command::kVersion:
      writeStdout(versionText());
      return 0;
    case Command::kUsageError:
      writeStderrLine(commandLine.error);
      return 2;
  }
  return 2;
}
