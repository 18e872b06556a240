// suggest-rebuild: rebuilds the keyword suggestion index from the warehouse's
// search statistics. Settings come from the environment; with no argument the
// program runs once, --check tries what a run needs without writing anything.
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>

#include "main/check_command.h"
#include "main/command_line.h"
#include "main/driver.h"
#include "main/settings.h"
#include "main/unknown_settings.h"
#include "report/run_report.h"
#include "support/console.h"
#include "text/converter.h"
#include "text/keyword.h"
#include "text/pinyin.h"

namespace {

// A run: exit status 0 all delivered, 1 something lost, 2 stopped. The
// metrics file, when one is set, is written at every one of these ends.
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
  static RunReport report(settings->metricsFile);
  setStopHook([] { report.finish(2); });
  // Every keyword and dictionary entry passes through the converter, so a run
  // without it could do nothing: stop before the run's clock starts.
  auto converter = Converter::build(settings->conversionDataDir, "t2s");
  if (!converter.ok()) {
    writeStderrLine(converter.error().text());
    report.finish(2);
    return 2;
  }
  installT2s(std::move(converter.value()));
  preparePinyin();  // builds the readings table before the first chunk task
  const int status = runTask(*settings, report);
  report.finish(status);
  // _exit: the indexer's threads are still running and must not meet static
  // destructors; everything written went out in single writes already.
  _exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace suggest;
  const CommandLine commandLine = parseCommandLine(argc, argv);
  switch (commandLine.command) {
    case Command::kRun:
      return runOnce();
    case Command::kCheck:
      return runCheckCommand();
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
