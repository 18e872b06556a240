// The preflight check (suggest-rebuild --check): everything a run needs,
// tried in the order a run needs it, one line each, writing nothing: no
// document, no index, no metrics file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "index/es_url.h"
#include "pipeline/mysql_pool.h"
#include "preflight/check_line.h"

namespace suggest {

// What the check looks at: the run's settings, less what only shapes a run.
struct PreflightTargets {
  std::string conversionDataDir;
  MysqlDataSource warehouse;
  MysqlDataSource erp;
  std::vector<std::string> esURLs;
  std::string esCaFile;
  std::string esApiKey;
  std::optional<BasicCredentials> esCredentials;  // given apart from the URLs
  bool esDiscovery = true;
  bool esDiscoveryGiven = false;
  std::string manualFolder;
  std::string sensitiveFolder;
  std::string metricsFile;  // "" when the run writes none
};

// "conversion data", "warehouse login", "statistics table", "ERP login",
// "ERP tables", "cluster", "cluster nodes", "index name", "manual folder",
// "sensitive folder" and, when a metrics file is set, "metrics file".
std::vector<CheckLine> runPreflight(const PreflightTargets& targets);

}  // namespace suggest
