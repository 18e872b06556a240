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
  PreflightTargets targets;
  targets.conversionDataDir = settings->conversionDataDir;
  targets.warehouse = settings->warehouseSource;  // with its TLS CA file, if any
  targets.erp = settings->erpSource;
  targets.esURL = settings->esURL;
  targets.esCaFile = settings->esCaFile;
  targets.esApiKey = settings->esApiKey;
  targets.manualFolder = settings->manualFolder;
  targets.sensitiveFolder = settings->sensitiveFolder;
  bool allPassed = true;
  for (const CheckLine& line : runPreflight(targets)) {
    writeStdout(formatCheckLine(line) + "\n");
    allPassed = allPassed && line.ok;
  }
  return allPassed ? 0 : 2;
}

}  // namespace suggest
