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
  targets.metricsFile = settings->metricsFile;
  bool anyFailed = false;
  for (const CheckLine& line : runPreflight(targets)) {
    writeStdout(formatCheckLine(line) + "\n");
    anyFailed = anyFailed || line.failed();
  }
  return anyFailed ? 2 : 0;
}

}  // namespace suggest
