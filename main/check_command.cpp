#include "main/check_command.h"

#include "preflight/preflight.h"
#include "support/console.h"

namespace suggest {

int runCheckCommand(const EnvironmentLookup& getenv) {
  Result<RunSettings> settings = readRunSettings(getenv);
  if (!settings.ok()) {
    // The other checks need the settings: nothing more can be tried.
    writeStdout(formatCheckLine(CheckLine::fail("settings", settings.error().text())) + "\n");
    return 2;
  }
  writeStdout(formatCheckLine(CheckLine::pass("settings")) + "\n");
  PreflightTargets targets{settings->conversionDataDir, settings->warehouseSource, settings->erpSource, settings->esURL,
                           settings->manualFolder,      settings->sensitiveFolder};
  bool allPassed = true;
  for (const CheckLine& line : runPreflight(targets)) {
    writeStdout(formatCheckLine(line) + "\n");
    allPassed = allPassed && line.ok;
  }
  return allPassed ? 0 : 2;
}

}  // namespace suggest
