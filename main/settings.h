// The settings of one run: everything that depends on the installation, read
// once from the environment at process start and only read afterwards.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "generations/index_settings.h"
#include "pipeline/mysql_pool.h"
#include "support/error.h"

namespace suggest {

// How documents reach the index: written over by id into what the index name
// holds (upsert), or loaded into a fresh generation that the alias is moved
// onto once it passed its check (rebuild).
enum class IndexMode { kUpsert, kRebuild };

// How bulk bodies travel to the cluster: as they are, or gzip'd.
enum class BodyCompression { kNone, kGzip };

struct RunSettings {
  MysqlDataSource warehouseSource;  // holds the statistics table
  MysqlDataSource erpSource;        // holds the brand and category tables
  std::string esURL;                // as given: one URL, or several separated by commas
  std::vector<std::string> esURLs;  // the URLs of esURL, each checked; discovery's seeds, or the nodes
  bool esDiscovery = true;          // off: the configured URLs are the nodes
  bool esDiscoveryGiven = false;    // SUGGEST_ES_DISCOVERY was set, to either value
  std::string esUsername;           // Basic credentials outside the URL; empty: none
  std::string esPassword;
  std::string manualFolder;         // manual weight files
  std::string sensitiveFolder;      // sensitive word files
  std::string conversionDataDir;    // OpenCC "t2s" configuration and dictionaries
  int warehouseMaxConnections = 32;     // cap of the warehouse pool
  int clusterWaitSeconds = 300;         // total wait for a lost cluster to come back
  int esRequestTimeoutSeconds = 60;     // the longest one request to the cluster may take
  int indexerMemoryMiB = 128;           // the most the bulk indexer's batches may hold at once
  std::string esMappingType = "auto";   // "auto": as GET / says; "none": no _type; else the _type
  std::string esCaFile;                 // PEM bundle for the cluster's certificates; empty: the system's
  std::string esApiKey;                 // encoded API key for every node; empty: none
  BodyCompression esCompression = BodyCompression::kNone;
  std::string metricsFile;          // Prometheus textfile written at the end; "" none
  IndexMode indexMode = IndexMode::kUpsert;
  std::string indexSettingsPath;        // rebuild: the settings and mappings of a new generation
  IndexSettingsFile indexSettings;      // rebuild: that file, read and checked at start
  int keepGenerations = 1;              // rebuild: generations kept before the live one
  double rebuildMinRatio = 0.5;         // rebuild: the new generation's least share of the live one's documents
  std::string lockFile;                 // rebuild: the lock file; empty: the default (run_lock.h)
};

// Looks up one environment variable; nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The process environment.
EnvironmentLookup defaultEnvironment();

// Reads the settings from the environment:
//   SUGGEST_WAREHOUSE_{HOST,PORT,USER,PASSWORD,PASSWORD_FILE,DATABASE,TLS_CA_FILE}
//   SUGGEST_ERP_{HOST,PORT,USER,PASSWORD,PASSWORD_FILE,DATABASE,TLS_CA_FILE}
//   SUGGEST_ES_URL, SUGGEST_ES_DISCOVERY (on or off), SUGGEST_ES_USERNAME,
//   SUGGEST_ES_PASSWORD, SUGGEST_ES_PASSWORD_FILE,
//   SUGGEST_MANUAL_FOLDER, SUGGEST_SENSITIVE_FOLDER,
//   SUGGEST_CONVERSION_DATA_DIR, SUGGEST_WAREHOUSE_MAX_CONNECTIONS,
//   SUGGEST_CLUSTER_WAIT_SECONDS (or by its old name
//   SUGGEST_FINAL_FLUSH_TIMEOUT_SECONDS; not both)
//   SUGGEST_ES_REQUEST_TIMEOUT_SECONDS, SUGGEST_INDEXER_MEMORY_MIB (at least 16),
//   SUGGEST_ES_MAPPING_TYPE,
//   SUGGEST_ES_CA_FILE, SUGGEST_ES_API_KEY, SUGGEST_ES_API_KEY_FILE,
//   SUGGEST_ES_COMPRESSION (none or gzip), SUGGEST_METRICS_FILE
//   SUGGEST_INDEX_MODE (upsert or rebuild), and for rebuild
//   SUGGEST_INDEX_SETTINGS_FILE, SUGGEST_KEEP_GENERATIONS,
//   SUGGEST_REBUILD_MIN_RATIO (a decimal from 0 to 1), SUGGEST_LOCK_FILE
// A CA file must be readable. The cluster takes one kind of credentials:
// an API key, SUGGEST_ES_USERNAME with its password, or user:password@ in
// SUGGEST_ES_URL; two of them together are an error.
// SUGGEST_ES_URL holds one URL, or several separated by commas, all of one
// scheme; each must be an http or https URL with a host, and a port from 1
// to 65535 when it names one. Each data source is labelled ("warehouse",
// "ERP") with the variables of its host and port, which its connection
// errors name.
// A secret read from a <NAME>_FILE variable (a symlink is followed; one
// trailing LF or CR LF is dropped) must be readable by its owner and group
// only, at most 64 KiB long and not empty; else the error names the variable.
// A variable set to the empty text counts as not set. Host and user are
// required; a missing one, or a value that cannot be used, is an error that
// names the variable. Every such error of the environment is reported at
// once: the error's text is one line per problem, joined by "\n", in the
// order above. Error texts never hold a password or an API key.
Result<RunSettings> readRunSettings(const EnvironmentLookup& getenv = defaultEnvironment());

// Every variable readRunSettings and readMetricsFile read, old names
// included: what an unknown setting is told apart from.
const std::vector<std::string_view>& knownSettingNames();

// SUGGEST_METRICS_FILE: "" when unset; a path that does not end in .prom is
// an error (node_exporter's textfile collector reads *.prom only). Read on
// its own too, so that a run whose other settings fail still reports.
Result<std::string> readMetricsFile(const EnvironmentLookup& getenv = defaultEnvironment());

// The settings of the cluster alone, read and checked as readRunSettings
// reads them (SUGGEST_ES_URL, SUGGEST_ES_CA_FILE, SUGGEST_ES_API_KEY or
// SUGGEST_ES_API_KEY_FILE, SUGGEST_ES_REQUEST_TIMEOUT_SECONDS), for a command
// that only asks the cluster: the databases' settings may be missing.
struct ClusterSettings {
  std::string esURL;       // the first URL of SUGGEST_ES_URL
  std::string esCaFile;
  std::string esApiKey;
  std::string esUsername;  // Basic credentials outside the URL; empty: none
  std::string esPassword;
  int esRequestTimeoutSeconds = 60;
};
Result<ClusterSettings> readClusterSettings(const EnvironmentLookup& getenv = defaultEnvironment());

// Where an installed file of the program's own data lies when no setting
// names one: <executable's prefix>/share/suggest-rebuild/<relative> when it
// exists, else the source tree's data/<relative> when that exists (a program
// run from its build tree), else the install directory configured at build
// time. relative is e.g. "opencc".
std::string defaultDataPath(const std::string& relative);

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

// The settings file of a rebuild when no setting names one, found like the
// conversion data: <prefix>/share/suggest-rebuild/index/ beside the
// executable, the source tree's data/index/, the configured install path.
std::string defaultIndexSettingsFile();

// <prefix>/share/suggest-rebuild/index/search_suggest_index.json for an
// executable <prefix>/bin/name.
std::string indexSettingsFileBeside(const std::string& executablePath);

}  // namespace suggest
