#include "main/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "index/es_url.h"

namespace suggest {
namespace {

constexpr int kDefaultMysqlPort = 3306;
constexpr const char* kDefaultEsURL = "http://127.0.0.1:9200";
constexpr const char* kDefaultManualFolder = "/data/korvel/corpus_set/suggest_corpus/manual";
constexpr const char* kDefaultSensitiveFolder = "/data/korvel/corpus_set/suggest_corpus/sensitive";
constexpr const char* kDataBesidePrefix = "/share/suggest-rebuild/opencc";
constexpr const char* kShareBesidePrefix = "/share/suggest-rebuild/";
constexpr const char* kIndexSettingsBeside = "/share/suggest-rebuild/index/search_suggest_index.json";

class Environment {
 public:
  explicit Environment(const EnvironmentLookup& lookup) : lookup_(lookup) {}

  // The value, or "" when the variable is unset or empty.
  std::string get(const std::string& name) const {
    const char* value = lookup_(name.c_str());
    return value == nullptr ? std::string() : std::string(value);
  }
  std::string getOr(const std::string& name, const char* fallback) const {
    std::string value = get(name);
    return value.empty() ? std::string(fallback) : value;
  }

 private:
  const EnvironmentLookup& lookup_;
};

Error settingError(const std::string& variable, std::string_view problem) {
  return Error(variable + " " + std::string(problem), ErrorKind::kParse);
}

// A whole decimal number from low to high; the text itself is not secret.
Result<int> readNumber(const Environment& env, const std::string& variable, int fallback, int low,
                       int high) {
  std::string text = env.get(variable);
  if (text.empty()) return fallback;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    std::string range = high == std::numeric_limits<int>::max()
                            ? "of at least " + std::to_string(low)
                            : "from " + std::to_string(low) + " to " + std::to_string(high);
    return settingError(variable, "is \"" + text + "\", not a whole number " + range);
  }
  return value;
}

// A decimal number from 0 to 1 ("0.5", "1", "0"), written without an
// exponent.
Result<double> readRatio(const Environment& env, const std::string& variable, double fallback) {
  std::string text = env.get(variable);
  if (text.empty()) return fallback;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size() || !(value >= 0 && value <= 1)) {
    return settingError(variable, "is \"" + text + "\", not a decimal from 0 to 1");
  }
  return value;
}

// The longest secret a _FILE variable may name: far above any password or
// API key, and short of a file named by mistake.
constexpr off_t kMostSecretBytes = 64 * 1024;

// The whole file with one trailing line end dropped. A secret others may
// read, one too long to be a secret and an empty one are errors. The error
// names the variable and the path, never the contents.
Result<std::string> readPasswordFile(const std::string& variable, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Error(variable + ": cannot open " + path + ": " + std::strerror(errno), ErrorKind::kIo);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int failure = errno;
    ::close(fd);
    return Error(variable + ": cannot read " + path + ": " + std::strerror(failure), ErrorKind::kIo);
  }
  if ((st.st_mode & S_IROTH) != 0) {
    ::close(fd);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return settingError(variable, std::string("names ") + path + ", which every user may read (mode " + mode +
                                      "): let only its owner and group read it (chmod o-r)");
  }
  if (st.st_size > kMostSecretBytes) {
    ::close(fd);
    return settingError(variable, "names " + path + ", which is larger than 64 KiB: not a secret");
  }
  std::string contents;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int failure = errno;
      ::close(fd);
      return Error(variable + ": cannot read " + path + ": " + std::strerror(failure), ErrorKind::kIo);
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<size_t>(n));
    // A pipe or a device has no size to tell beforehand.
    if (contents.size() > static_cast<size_t>(kMostSecretBytes)) {
      ::close(fd);
      return settingError(variable, "names " + path + ", which is larger than 64 KiB: not a secret");
    }
  }
  ::close(fd);
  if (!contents.empty() && contents.back() == '\n') contents.pop_back();
  if (!contents.empty() && contents.back() == '\r') contents.pop_back();
  if (contents.empty()) return settingError(variable, "names " + path + ", which is empty");
  return contents;
}

// A file that must be there and readable, such as a CA bundle; the error
// names the variable and the path.
Result<std::string> readablePath(const Environment& env, const std::string& variable) {
  std::string path = env.get(variable);
  if (path.empty()) return path;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(variable + ": cannot open " + path + ": " + std::strerror(errno), ErrorKind::kIo);
  ::close(fd);
  return path;
}

// A secret from <name> or from the file <name>_FILE, never both.
Result<std::string> readSecret(const Environment& env, const std::string& name) {
  const std::string fileVariable = name + "_FILE";
  std::string file = env.get(fileVariable);
  if (file.empty()) return env.get(name);
  if (!env.get(name).empty()) return settingError(fileVariable, "and " + name + " are both set; set one");
  return readPasswordFile(fileVariable, file);
}

// Every problem of the environment, so that one run names them all instead of
// one per attempt. Each is one line of the error, in the order read.
class SettingsErrors {
 public:
  // The value, or nothing with the error noted.
  template <typename T>
  std::optional<T> take(Result<T> result) {
    if (result.ok()) return std::move(result.value());
    add(result.error());
    return std::nullopt;
  }
  void add(const Error& error) {
    if (lines_.empty()) kind_ = error.kind();
    lines_.push_back(error.text());
  }
  bool any() const { return !lines_.empty(); }
  // The lines joined by "\n", with the kind of the first.
  Error joined() const {
    std::string text;
    for (const std::string& line : lines_) {
      if (!text.empty()) text += '\n';
      text += line;
    }
    return Error(std::move(text), kind_);
  }

 private:
  std::vector<std::string> lines_;
  ErrorKind kind_ = ErrorKind::kGeneric;
};

// The encoded API key as Elasticsearch hands it out: base64 text. Anything
// outside printable ASCII could end the header it travels in.
Result<std::string> readApiKey(const Environment& env) {
  Result<std::string> key = readSecret(env, "SUGGEST_ES_API_KEY");
  if (!key.ok() || key->empty()) return key;
  for (unsigned char c : *key) {
    if (c <= 0x20 || c >= 0x7f) return settingError("SUGGEST_ES_API_KEY", "holds a character an API key cannot have");
  }
  return key;
}

// SUGGEST_ES_URL: one URL exactly as written, or several separated by
// commas (spaces around them dropped), each parsed as the one URL is and all
// of one scheme. Errors name a URL of several by its place, never by its
// text: it may hold a password.
std::vector<std::string> readClusterUrls(const Environment& env, SettingsErrors& errors,
                                         std::vector<CanonicalUrl>& parsed) {
  constexpr const char* kName = "SUGGEST_ES_URL";
  const std::string text = env.getOr(kName, kDefaultEsURL);
  std::vector<std::string> urls;
  if (text.find(',') == std::string::npos) {
    urls.push_back(text);
  } else {
    for (size_t start = 0;;) {
      const size_t comma = text.find(',', start);
      std::string_view item = std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos
                                                                                              : comma - start);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      urls.emplace_back(item);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  bool allParsed = true;
  for (size_t i = 0; i < urls.size(); ++i) {
    const std::string name =
        urls.size() == 1 ? kName : fmt::format("{} (URL {} of {})", kName, i + 1, urls.size());
    if (urls[i].empty()) {
      errors.add(settingError(name, "is empty"));
      allParsed = false;
      continue;
    }
    // Checked here, before any server is asked: the client would drop a URL
    // it cannot use without a word and report only that no node answered.
    Result<CanonicalUrl> url = parseConfiguredUrl(urls[i]);
    if (!url.ok()) {
      errors.add(settingError(name, url.error().text()));
      allParsed = false;
      continue;
    }
    parsed.push_back(std::move(url.value()));
  }
  if (!allParsed) return urls;
  for (const CanonicalUrl& url : parsed) {
    if (url.scheme != parsed.front().scheme) {
      errors.add(settingError(kName, "holds http:// and https:// URLs: give them all one scheme"));
      break;
    }
  }
  for (const CanonicalUrl& url : parsed) {
    const auto& first = parsed.front().credentials;
    const bool same = url.credentials.has_value() == first.has_value() &&
                      (!first || (url.credentials->user == first->user && url.credentials->password == first->password));
    if (!same) {
      errors.add(settingError(kName, "holds user:password@ in some of its URLs but not the same in all: "
                                     "give the cluster one set of credentials"));
      break;
    }
  }
  return urls;
}

// The one kind of credentials the cluster gets: an API key, a user name with
// its password, or user:password@ in the URLs.
void readClusterCredentials(const Environment& env, const std::vector<CanonicalUrl>& urls, RunSettings& settings,
                            SettingsErrors& errors) {
  const bool urlCredentials =
      std::any_of(urls.begin(), urls.end(), [](const CanonicalUrl& u) { return u.credentials.has_value(); });
  if (auto apiKey = errors.take(readApiKey(env))) settings.esApiKey = std::move(*apiKey);
  settings.esUsername = env.get("SUGGEST_ES_USERNAME");
  const bool passwordFromFile = !env.get("SUGGEST_ES_PASSWORD_FILE").empty();
  if (auto password = errors.take(readSecret(env, "SUGGEST_ES_PASSWORD"))) settings.esPassword = std::move(*password);
  const std::string passwordName = passwordFromFile ? "SUGGEST_ES_PASSWORD_FILE" : "SUGGEST_ES_PASSWORD";
  const bool passwordGiven = passwordFromFile || !env.get("SUGGEST_ES_PASSWORD").empty();
  if (settings.esUsername.empty() && passwordGiven) {
    errors.add(settingError(passwordName, "is set without SUGGEST_ES_USERNAME"));
  }
  if (!settings.esUsername.empty()) {
    if (!passwordGiven) {
      errors.add(settingError("SUGGEST_ES_USERNAME", "is set without SUGGEST_ES_PASSWORD or SUGGEST_ES_PASSWORD_FILE"));
    }
    if (settings.esUsername.find(':') != std::string::npos) {
      errors.add(settingError("SUGGEST_ES_USERNAME", "holds a colon, which Basic credentials cannot carry"));
    }
    if (urlCredentials) {
      errors.add(settingError("SUGGEST_ES_USERNAME",
                              "and user:password@ in SUGGEST_ES_URL are both set; give the credentials one way"));
    }
  }
  const bool apiKeyGiven = !env.get("SUGGEST_ES_API_KEY").empty() || !env.get("SUGGEST_ES_API_KEY_FILE").empty();
  if (apiKeyGiven && urlCredentials) {
    errors.add(settingError("SUGGEST_ES_API_KEY",
                            "and user:password@ in SUGGEST_ES_URL are both set; the cluster takes one kind of credentials"));
  }
  if (apiKeyGiven && !settings.esUsername.empty()) {
    errors.add(settingError("SUGGEST_ES_API_KEY",
                            "and SUGGEST_ES_USERNAME are both set; the cluster takes one kind of credentials"));
  }
}

// A setting of a few words: the value, one of choices, or the first of them
// when unset; given tells whether it was set.
Result<std::string> readChoice(const Environment& env, const std::string& variable,
                               const std::vector<std::string>& choices, bool& given) {
  const std::string value = env.get(variable);
  given = !value.empty();
  if (!given) return choices.front();
  if (std::find(choices.begin(), choices.end(), value) != choices.end()) return value;
  std::string words;
  for (size_t i = 0; i < choices.size(); ++i) words += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
  return settingError(variable, "is \"" + value + "\", not " + words);
}

// One MySQL data source from SUGGEST_<prefix>_*; name is how its connection
// errors call it.
MysqlDataSource readDataSource(const Environment& env, const std::string& prefix, const char* name,
                               const char* defaultDatabase, SettingsErrors& errors) {
  const std::string base = "SUGGEST_" + prefix + "_";
  MysqlDataSource source;
  source.host = env.get(base + "HOST");
  if (source.host.empty()) errors.add(settingError(base + "HOST", "is not set"));
  source.user = env.get(base + "USER");
  if (source.user.empty()) errors.add(settingError(base + "USER", "is not set"));
  if (auto port = errors.take(readNumber(env, base + "PORT", kDefaultMysqlPort, 1, 65535))) source.port = *port;
  if (auto password = errors.take(readSecret(env, base + "PASSWORD"))) source.password = std::move(*password);
  source.database = env.getOr(base + "DATABASE", defaultDatabase);
  if (auto tlsCaFile = errors.take(readablePath(env, base + "TLS_CA_FILE"))) source.tlsCaFile = std::move(*tlsCaFile);
  source.label = name;
  source.addressSetBy = base + "HOST, " + base + "PORT";
  return source;
}

// SUGGEST_INDEX_MODE and, for a rebuild, its settings file (read here, so
// that a bad file stops the run before anything is printed) and the number
// of generations kept.
void readIndexMode(const Environment& env, RunSettings& settings, SettingsErrors& errors) {
  const std::string mode = env.get("SUGGEST_INDEX_MODE");
  if (mode.empty() || mode == "upsert") return;
  if (mode != "rebuild") {
    errors.add(settingError("SUGGEST_INDEX_MODE", "is \"" + mode + "\", not upsert or rebuild"));
    return;
  }
  settings.indexMode = IndexMode::kRebuild;
  if (auto keep = errors.take(readNumber(env, "SUGGEST_KEEP_GENERATIONS", settings.keepGenerations, 0,
                                         std::numeric_limits<int>::max()))) {
    settings.keepGenerations = *keep;
  }
  if (auto minRatio = errors.take(readRatio(env, "SUGGEST_REBUILD_MIN_RATIO", settings.rebuildMinRatio))) {
    settings.rebuildMinRatio = *minRatio;
  }
  settings.lockFile = env.get("SUGGEST_LOCK_FILE");
  settings.indexSettingsPath = env.get("SUGGEST_INDEX_SETTINGS_FILE");
  if (settings.indexSettingsPath.empty()) settings.indexSettingsPath = defaultIndexSettingsFile();
  Result<IndexSettingsFile> file = readIndexSettingsFile(settings.indexSettingsPath);
  if (!file.ok()) {
    errors.add(file.error().wrap("SUGGEST_INDEX_SETTINGS_FILE"));
    return;
  }
  settings.indexSettings = std::move(file.value());
}

// The cluster wait goes by its name or by the name it had when it bounded
// only the final flush; one setting, so not both.
Result<int> readClusterWait(const Environment& env, int fallback) {
  constexpr const char* kName = "SUGGEST_CLUSTER_WAIT_SECONDS";
  constexpr const char* kOldName = "SUGGEST_FINAL_FLUSH_TIMEOUT_SECONDS";
  const bool given = !env.get(kName).empty(), oldGiven = !env.get(kOldName).empty();
  if (given && oldGiven) {
    return settingError(kName, std::string("and ") + kOldName + " (its old name) are both set; set one");
  }
  return readNumber(env, oldGiven ? kOldName : kName, fallback, 1, std::numeric_limits<int>::max());
}

bool holdsT2sConfig(const std::string& dir) {
  struct stat st;
  return !dir.empty() && ::stat((dir + "/config/t2s.json").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string executablePath() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

bool pathExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace

EnvironmentLookup defaultEnvironment() {
  return [](const char* name) -> const char* { return std::getenv(name); };
}

std::string conversionDataDirBeside(const std::string& executable) {
  // <prefix>/bin/name: drop the name, then the bin folder.
  size_t slash = executable.rfind('/');
  if (slash == std::string::npos) return std::string();
  std::string binDir = executable.substr(0, slash);
  slash = binDir.rfind('/');
  if (slash == std::string::npos) return std::string();
  return binDir.substr(0, slash) + kDataBesidePrefix;
}

std::string indexSettingsFileBeside(const std::string& executable) {
  std::string dataDir = conversionDataDirBeside(executable);
  if (dataDir.empty()) return dataDir;
  return dataDir.substr(0, dataDir.size() - std::string_view(kDataBesidePrefix).size()) + kIndexSettingsBeside;
}

std::string defaultIndexSettingsFile() { return defaultDataPath("index/search_suggest_index.json"); }

std::string firstConversionDataDir(const std::vector<std::string>& candidates) {
  for (const std::string& dir : candidates) {
    if (holdsT2sConfig(dir)) return dir;
  }
  return std::string();
}

std::string defaultConversionDataDir() {
  std::string found = firstConversionDataDir(
      {conversionDataDirBeside(executablePath()), SUGGEST_SOURCE_DATA_DIR, SUGGEST_INSTALLED_DATA_DIR});
  return found.empty() ? std::string(SUGGEST_INSTALLED_DATA_DIR) : found;
}

std::string defaultDataPath(const std::string& relative) {
  std::string beside = conversionDataDirBeside(executablePath());
  if (!beside.empty()) {
    beside.resize(beside.size() - std::string_view(kDataBesidePrefix).size());
    beside += kShareBesidePrefix + relative;
    if (pathExists(beside)) return beside;
  }
  std::string source = std::string(SUGGEST_SOURCE_DATA_ROOT) + "/" + relative;
  if (pathExists(source)) return source;
  return std::string(SUGGEST_INSTALLED_DATA_ROOT) + "/" + relative;
}

Result<std::string> readMetricsFile(const EnvironmentLookup& lookup) {
  Environment env(lookup);
  std::string path = env.get("SUGGEST_METRICS_FILE");
  constexpr std::string_view kSuffix = ".prom";
  // A name before the suffix: "dir/.prom" is a hidden file, not a metrics file.
  const size_t stem = path.size() >= kSuffix.size() ? path.size() - kSuffix.size() : 0;
  const bool named = stem > 0 && path.compare(stem, kSuffix.size(), kSuffix) == 0 && path[stem - 1] != '/';
  if (!path.empty() && !named) {
    return settingError("SUGGEST_METRICS_FILE", "is \"" + path + "\", not a file name ending in .prom");
  }
  return path;
}

Result<RunSettings> readRunSettings(const EnvironmentLookup& lookup) {
  Environment env(lookup);
  RunSettings settings;
  SettingsErrors errors;

  settings.warehouseSource = readDataSource(env, "WAREHOUSE", "warehouse", "tavroDataWarehouse", errors);
  settings.erpSource = readDataSource(env, "ERP", "ERP", "tavroErpDB", errors);

  settings.esURL = env.getOr("SUGGEST_ES_URL", kDefaultEsURL);
  std::vector<CanonicalUrl> clusterUrls;
  settings.esURLs = readClusterUrls(env, errors, clusterUrls);
  if (auto discovery = errors.take(readChoice(env, "SUGGEST_ES_DISCOVERY", {"on", "off"}, settings.esDiscoveryGiven))) {
    settings.esDiscovery = *discovery == "on";
  }
  settings.manualFolder = env.getOr("SUGGEST_MANUAL_FOLDER", kDefaultManualFolder);
  settings.sensitiveFolder = env.getOr("SUGGEST_SENSITIVE_FOLDER", kDefaultSensitiveFolder);
  settings.conversionDataDir = env.get("SUGGEST_CONVERSION_DATA_DIR");
  if (settings.conversionDataDir.empty()) settings.conversionDataDir = defaultConversionDataDir();

  constexpr int kNoUpperBound = std::numeric_limits<int>::max();
  if (auto maxConnections = errors.take(readNumber(env, "SUGGEST_WAREHOUSE_MAX_CONNECTIONS",
                                                   settings.warehouseMaxConnections, 1, kNoUpperBound))) {
    settings.warehouseMaxConnections = *maxConnections;
  }
  if (auto clusterWait = errors.take(readClusterWait(env, settings.clusterWaitSeconds))) {
    settings.clusterWaitSeconds = *clusterWait;
  }
  if (auto requestTimeout = errors.take(readNumber(env, "SUGGEST_ES_REQUEST_TIMEOUT_SECONDS",
                                                   settings.esRequestTimeoutSeconds, 1, kNoUpperBound))) {
    settings.esRequestTimeoutSeconds = *requestTimeout;
  }
  if (auto memory = errors.take(readNumber(env, "SUGGEST_INDEXER_MEMORY_MIB", settings.indexerMemoryMiB, 16,
                                           kNoUpperBound))) {
    settings.indexerMemoryMiB = *memory;
  }
  settings.esMappingType = env.getOr("SUGGEST_ES_MAPPING_TYPE", "auto");
  if (auto esCaFile = errors.take(readablePath(env, "SUGGEST_ES_CA_FILE"))) settings.esCaFile = std::move(*esCaFile);
  readClusterCredentials(env, clusterUrls, settings, errors);
  bool compressionGiven = false;
  if (auto compression = errors.take(readChoice(env, "SUGGEST_ES_COMPRESSION", {"none", "gzip"}, compressionGiven))) {
    settings.esCompression = *compression == "gzip" ? BodyCompression::kGzip : BodyCompression::kNone;
  }
  if (auto metricsFile = errors.take(readMetricsFile(lookup))) settings.metricsFile = std::move(*metricsFile);
  readIndexMode(env, settings, errors);
  if (errors.any()) return errors.joined();
  return settings;
}

const std::vector<std::string_view>& knownSettingNames() {
  static const std::vector<std::string_view> names = {
      "SUGGEST_WAREHOUSE_HOST",
      "SUGGEST_WAREHOUSE_PORT",
      "SUGGEST_WAREHOUSE_USER",
      "SUGGEST_WAREHOUSE_PASSWORD",
      "SUGGEST_WAREHOUSE_PASSWORD_FILE",
      "SUGGEST_WAREHOUSE_DATABASE",
      "SUGGEST_WAREHOUSE_TLS_CA_FILE",
      "SUGGEST_ERP_HOST",
      "SUGGEST_ERP_PORT",
      "SUGGEST_ERP_USER",
      "SUGGEST_ERP_PASSWORD",
      "SUGGEST_ERP_PASSWORD_FILE",
      "SUGGEST_ERP_DATABASE",
      "SUGGEST_ERP_TLS_CA_FILE",
      "SUGGEST_ES_URL",
      "SUGGEST_ES_DISCOVERY",
      "SUGGEST_ES_USERNAME",
      "SUGGEST_ES_PASSWORD",
      "SUGGEST_ES_PASSWORD_FILE",
      "SUGGEST_MANUAL_FOLDER",
      "SUGGEST_SENSITIVE_FOLDER",
      "SUGGEST_CONVERSION_DATA_DIR",
      "SUGGEST_WAREHOUSE_MAX_CONNECTIONS",
      "SUGGEST_CLUSTER_WAIT_SECONDS",
      "SUGGEST_FINAL_FLUSH_TIMEOUT_SECONDS",
      "SUGGEST_ES_REQUEST_TIMEOUT_SECONDS",
      "SUGGEST_INDEXER_MEMORY_MIB",
      "SUGGEST_ES_MAPPING_TYPE",
      "SUGGEST_ES_CA_FILE",
      "SUGGEST_ES_API_KEY",
      "SUGGEST_ES_API_KEY_FILE",
      "SUGGEST_ES_COMPRESSION",
      "SUGGEST_METRICS_FILE",
      "SUGGEST_INDEX_MODE",
      "SUGGEST_INDEX_SETTINGS_FILE",
      "SUGGEST_KEEP_GENERATIONS",
      "SUGGEST_REBUILD_MIN_RATIO",
      "SUGGEST_LOCK_FILE",
  };
  return names;
}

Result<ClusterSettings> readClusterSettings(const EnvironmentLookup& lookup) {
  Environment env(lookup);
  SettingsErrors errors;
  // The run's own readers, so that a cluster setting means what it means to a run.
  RunSettings run;
  std::vector<CanonicalUrl> parsed;
  run.esURLs = readClusterUrls(env, errors, parsed);
  readClusterCredentials(env, parsed, run, errors);
  ClusterSettings settings;
  settings.esURL = run.esURLs.empty() ? std::string(kDefaultEsURL) : run.esURLs.front();
  settings.esUsername = std::move(run.esUsername);
  settings.esPassword = std::move(run.esPassword);
  settings.esApiKey = std::move(run.esApiKey);
  if (auto requestTimeout = errors.take(readNumber(env, "SUGGEST_ES_REQUEST_TIMEOUT_SECONDS",
                                                   settings.esRequestTimeoutSeconds, 1, std::numeric_limits<int>::max()))) {
    settings.esRequestTimeoutSeconds = *requestTimeout;
  }
  if (auto esCaFile = errors.take(readablePath(env, "SUGGEST_ES_CA_FILE"))) settings.esCaFile = std::move(*esCaFile);
  if (errors.any()) return errors.joined();
  return settings;
}

}  // namespace suggest
