// The settings of one run: everything that depends on the installation, read
// once from the environment at process start and only read afterwards.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pipeline/mysql_pool.h"
#include "support/error.h"

namespace suggest {

struct RunSettings {
  MysqlDataSource warehouseSource;  // holds the statistics table
  MysqlDataSource erpSource;        // holds the brand and category tables
  std::string esURL;                // one Elasticsearch node: scheme, host, port
  std::string manualFolder;         // manual weight files
  std::string sensitiveFolder;      // sensitive word files
  std::string conversionDataDir;    // OpenCC "t2s" configuration and dictionaries
  int warehouseMaxConnections = 32;     // cap of the warehouse pool
  int clusterWaitSeconds = 300;         // total wait for a lost cluster to come back
};

// Looks up one environment variable; nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The process environment.
EnvironmentLookup defaultEnvironment();

// Reads the settings from the environment:
//   SUGGEST_WAREHOUSE_{HOST,PORT,USER,PASSWORD,PASSWORD_FILE,DATABASE}
//   SUGGEST_ERP_{HOST,PORT,USER,PASSWORD,PASSWORD_FILE,DATABASE}
//   SUGGEST_ES_URL, SUGGEST_MANUAL_FOLDER, SUGGEST_SENSITIVE_FOLDER,
//   SUGGEST_CONVERSION_DATA_DIR, SUGGEST_WAREHOUSE_MAX_CONNECTIONS,
//   SUGGEST_CLUSTER_WAIT_SECONDS (or by its old name
//   SUGGEST_FINAL_FLUSH_TIMEOUT_SECONDS; not both)
// A variable set to the empty text counts as not set. Host and user are
// required; a missing one, or a value that cannot be used, is an error that
// names the variable. Error texts never hold a password.
Result<RunSettings> readRunSettings(const EnvironmentLookup& getenv = defaultEnvironment());

// The conversion data directory when no setting names one. Candidates, first
// one holding config/t2s.json wins:
//   1. <executable's prefix>/share/suggest-rebuild/opencc: an installed
//      program, wherever its prefix was moved to;
//   2. the source tree's data/opencc: a program run from its build tree;
//   3. the install directory configured at build time.
// With none of them holding the data, the configured install directory, so
// that the converter's error names the place the data belongs.
std::string defaultConversionDataDir();

// The first directory of candidates that holds config/t2s.json; "" if none.
std::string firstConversionDataDir(const std::vector<std::string>& candidates);

// <prefix>/share/suggest-rebuild/opencc for an executable <prefix>/bin/name.
std::string conversionDataDirBeside(const std::string& executablePath);

}  // namespace suggest
