#include "main/check_command.h"

#include <string>
#include <string_view>

#include "preflight/preflight.h"
#include "support/console.h"

namespace suggest {

int runCheckCommand(const EnvironmentLookup& getenv, const EnvironmentNames& names) {
  for (const std::string& warning : unknownSettingWarnings(names)) logLine(warning);
  Result<RunSettings> settings = readRunSettings(getenv);
  if (!settings.ok()) {
    // One line per problem. The other checks need the settings: nothing
    // more can be tried.
    std::string_view problems = settings.error().text();
    for (;;) {
      const size_t end = problems.find('\n');
      writeStdout(formatCheckLine(CheckLine::fail("settings", std::string(problems.substr(0, end)))) + "\n");
      if (end == std::string_view::npos) break;
      problems.remove_prefix(end + 1);
    }
    return 2;
  }
  writeStdout(formatCheckLine(CheckLine::pass("settings")) + "\n");
  PreflightTargets targets;
  targets.conversionDataDir = settings->conversionDataDir;
  targets.warehouse = settings->warehouseSource;  // with its TLS CA file, if any
  targets.erp = settings->erpSource;
  targets.esURLs = settings->esURLs;
  targets.esCaFile = settings->esCaFile;
  targets.esApiKey = settings->esApiKey;
  if (!settings->esUsername.empty()) targets.esCredentials = BasicCredentials{settings->esUsername, settings->esPassword};
  targets.esDiscovery = settings->esDiscovery;
  targets.esDiscoveryGiven = settings->esDiscoveryGiven;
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
