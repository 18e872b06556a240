#include "preflight/preflight.h"

#include "preflight/cluster_check.h"
#include "preflight/database_checks.h"
#include "preflight/folder_check.h"
#include "preflight/metrics_check.h"
#include "text/converter.h"

namespace suggest {
namespace {

CheckLine checkConversionData(const std::string& dir) {
  auto converter = Converter::build(dir, "t2s");
  if (!converter.ok()) return CheckLine::fail("conversion data", converter.error().text());
  return CheckLine::pass("conversion data", dir);
}

void append(std::vector<CheckLine>& lines, std::vector<CheckLine> more) {
  for (CheckLine& line : more) lines.push_back(std::move(line));
}

}  // namespace

std::vector<CheckLine> runPreflight(const PreflightTargets& t) {
  std::vector<CheckLine> lines;
  lines.push_back(checkConversionData(t.conversionDataDir));
  append(lines, checkWarehouse(t.warehouse));
  append(lines, checkErp(t.erp));
  append(lines, checkCluster({t.esURLs, t.esCaFile, t.esApiKey, t.esCredentials, t.esDiscovery, t.esDiscoveryGiven}));
  lines.push_back(checkManualFolder(t.manualFolder));
  lines.push_back(checkSensitiveFolder(t.sensitiveFolder));
  if (!t.metricsFile.empty()) lines.push_back(checkMetricsFile(t.metricsFile));
  return lines;
}

}  // namespace suggest
