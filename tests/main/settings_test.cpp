#include "main/settings.h"

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "main/run_lock.h"
#include "main/unknown_settings.h"
#include "support/file_lock.h"
#include "tests/support/free_port.h"

namespace suggest {
namespace {

using Variables = std::map<std::string, std::string>;

// An environment made of the given variables only.
EnvironmentLookup environmentOf(const Variables& variables) {
  return [&variables](const char* name) -> const char* {
    auto it = variables.find(name);
    return it == variables.end() ? nullptr : it->second.c_str();
  };
}

Variables minimalEnvironment() {
  return {{"SUGGEST_WAREHOUSE_HOST", "wh.example"},
          {"SUGGEST_WAREHOUSE_USER", "reader"},
          {"SUGGEST_ERP_HOST", "erp.example"},
          {"SUGGEST_ERP_USER", "erp-reader"}};
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "settings-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A file readable by its owner only, as a secret must be.
  std::string write(const std::string& name, const std::string& contents) const {
    std::filesystem::create_directories(std::filesystem::path(path_ + "/" + name).parent_path());
    std::ofstream(path_ + "/" + name, std::ios::binary) << contents;
    std::filesystem::permissions(path_ + "/" + name, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path_ + "/" + name;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

template <typename T>
std::string asText(const T& value) {
  std::ostringstream out;
  out << std::boolalpha << value;
  return out.str();
}

// The member of RunSettings that a variable fills, as text.
#define MEMBER(field) [](const RunSettings& s) { return asText(s.field); }

// Every setting: its variable, the member it fills, that member when the
// variable is not set (kRequired: the run cannot start without it), a value
// given and what the member then holds, and values that are refused with
// their error texts. A new setting is one more row.
const char* const kRequired = nullptr;
struct SettingCase {
  const char* variable;
  std::function<std::string(const RunSettings&)> member;
  const char* byDefault;
  const char* given;  // nullptr: tested on its own below
  const char* taken;
  std::vector<std::pair<const char*, std::string>> refused;
};
const std::vector<SettingCase>& settingCases() {
  static const std::vector<SettingCase> cases = {
      {"SUGGEST_WAREHOUSE_HOST", MEMBER(warehouseSource.host), kRequired, "db1.example", "db1.example", {}},
      {"SUGGEST_WAREHOUSE_PORT", MEMBER(warehouseSource.port), "3306", "13306", "13306", {{"0", "SUGGEST_WAREHOUSE_PORT is \"0\", not a whole number from 1 to 65535"}, {"65536", "SUGGEST_WAREHOUSE_PORT is \"65536\", not a whole number from 1 to 65535"}}},
      {"SUGGEST_WAREHOUSE_USER", MEMBER(warehouseSource.user), kRequired, "reader-2", "reader-2", {}},
      {"SUGGEST_WAREHOUSE_PASSWORD", MEMBER(warehouseSource.password), "", "wh-pw", "wh-pw", {}},
      {"SUGGEST_WAREHOUSE_PASSWORD_FILE", MEMBER(warehouseSource.password), "", nullptr, nullptr, {{"/nonexistent/pw", "SUGGEST_WAREHOUSE_PASSWORD_FILE: cannot open /nonexistent/pw: No such file or directory"}}},
      {"SUGGEST_WAREHOUSE_DATABASE", MEMBER(warehouseSource.database), "tavroDataWarehouse", "dw", "dw", {}},
      {"SUGGEST_ERP_HOST", MEMBER(erpSource.host), kRequired, "db2.example", "db2.example", {}},
      {"SUGGEST_ERP_PORT", MEMBER(erpSource.port), "3306", "1", "1", {{"33o6", "SUGGEST_ERP_PORT is \"33o6\", not a whole number from 1 to 65535"}, {"-1", "SUGGEST_ERP_PORT is \"-1\", not a whole number from 1 to 65535"}, {" 3306", "SUGGEST_ERP_PORT is \" 3306\", not a whole number from 1 to 65535"}, {"99999999999999999999", "SUGGEST_ERP_PORT is \"99999999999999999999\", not a whole number from 1 to 65535"}}},
      {"SUGGEST_ERP_USER", MEMBER(erpSource.user), kRequired, "erp-2", "erp-2", {}},
      {"SUGGEST_ERP_PASSWORD", MEMBER(erpSource.password), "", "erp-pw", "erp-pw", {}},
      {"SUGGEST_ERP_DATABASE", MEMBER(erpSource.database), "tavroErpDB", "erp", "erp", {}},
      {"SUGGEST_ES_URL", MEMBER(esURL), "http://127.0.0.1:9200", "http://10.0.0.5:9201", "http://10.0.0.5:9201", {
          {"ftp://es.example:9200", "SUGGEST_ES_URL has the scheme \"ftp\", not http or https"},
          {"es.example:9200", "SUGGEST_ES_URL is not a URL: write http://host:port or https://host:port"},
          {"http://es.example:0", "SUGGEST_ES_URL has a port that is not a whole number from 1 to 65535"},
          {"http://es.example:65536", "SUGGEST_ES_URL has a port that is not a whole number from 1 to 65535"},
          {"http://:9200", "SUGGEST_ES_URL has no host"},
          {"http://es example:9200", "SUGGEST_ES_URL is not a URL the client can use: Bad hostname"},
          // A password in the URL never shows, whatever else is wrong.
          {"https://elastic:secret-pw@es.example:99999", "SUGGEST_ES_URL has a port that is not a whole number from 1 to 65535"},
          {"ftp://elastic:secret-pw@es.example", "SUGGEST_ES_URL has the scheme \"ftp\", not http or https"},
          {"elastic:secret-pw@es.example:9200", "SUGGEST_ES_URL is not a URL: write http://host:port or https://host:port"},
          {"http://elastic:secret pw@es.example", "SUGGEST_ES_URL has a user or password the client cannot use: percent-encode it (a space as %20, \"@\" as %40)"},
          {"http://elastic:secret/pw@es.example", "SUGGEST_ES_URL has a port that is not a whole number from 1 to 65535"},
          // Several URLs: each named by its place, never by its text.
          {"http://es1.example:9200,,http://es3.example:9200", "SUGGEST_ES_URL (URL 2 of 3) is empty"},
          {"http://es1.example:9200, ftp://elastic:secret-pw@es2.example", "SUGGEST_ES_URL (URL 2 of 2) has the scheme \"ftp\", not http or https"},
          {"http://es1.example:9200,", "SUGGEST_ES_URL (URL 2 of 2) is empty"},
          {"http://es1.example:9200,https://es2.example:9200", "SUGGEST_ES_URL holds http:// and https:// URLs: give them all one scheme"},
          {"https://elastic:secret-1@es1.example,https://elastic:secret-2@es2.example", "SUGGEST_ES_URL holds user:password@ in some of its URLs but not the same in all: give the cluster one set of credentials"},
          {"https://elastic:secret-1@es1.example,https://es2.example", "SUGGEST_ES_URL holds user:password@ in some of its URLs but not the same in all: give the cluster one set of credentials"}}},
      {"SUGGEST_ES_DISCOVERY", MEMBER(esDiscovery), "true", "off", "false", {{"no", "SUGGEST_ES_DISCOVERY is \"no\", not on or off"}, {"OFF", "SUGGEST_ES_DISCOVERY is \"OFF\", not on or off"}}},
      {"SUGGEST_ES_COMPRESSION", [](const RunSettings& s) { return std::string(s.esCompression == BodyCompression::kGzip ? "gzip" : "none"); }, "none", "gzip", "gzip", {{"zstd", "SUGGEST_ES_COMPRESSION is \"zstd\", not none or gzip"}}},
      // Credentials outside the URL come in pairs (tested together below).
      {"SUGGEST_ES_USERNAME", MEMBER(esUsername), "", nullptr, nullptr, {{"elastic", "SUGGEST_ES_USERNAME is set without SUGGEST_ES_PASSWORD or SUGGEST_ES_PASSWORD_FILE"}}},
      {"SUGGEST_ES_PASSWORD", MEMBER(esPassword), "", nullptr, nullptr, {{"es-secret-3", "SUGGEST_ES_PASSWORD is set without SUGGEST_ES_USERNAME"}}},
      {"SUGGEST_MANUAL_FOLDER", MEMBER(manualFolder), "/data/korvel/corpus_set/suggest_corpus/manual", "/srv/manual", "/srv/manual", {}},
      {"SUGGEST_SENSITIVE_FOLDER", MEMBER(sensitiveFolder), "/data/korvel/corpus_set/suggest_corpus/sensitive", "/srv/sensitive", "/srv/sensitive", {}},
      // A test binary of the build tree finds the data of the source tree.
      {"SUGGEST_CONVERSION_DATA_DIR", MEMBER(conversionDataDir), SUGGEST_SOURCE_DIR "/data/opencc", "/srv/opencc", "/srv/opencc", {}},
      {"SUGGEST_WAREHOUSE_MAX_CONNECTIONS", MEMBER(warehouseMaxConnections), "32", "4", "4", {{"0", "SUGGEST_WAREHOUSE_MAX_CONNECTIONS is \"0\", not a whole number of at least 1"}}},
      {"SUGGEST_CLUSTER_WAIT_SECONDS", MEMBER(clusterWaitSeconds), "300", "7", "7", {{"0", "SUGGEST_CLUSTER_WAIT_SECONDS is \"0\", not a whole number of at least 1"}}},
      {"SUGGEST_ES_REQUEST_TIMEOUT_SECONDS", MEMBER(esRequestTimeoutSeconds), "60", "15", "15", {{"0", "SUGGEST_ES_REQUEST_TIMEOUT_SECONDS is \"0\", not a whole number of at least 1"}, {"1.5", "SUGGEST_ES_REQUEST_TIMEOUT_SECONDS is \"1.5\", not a whole number of at least 1"}, {"30s", "SUGGEST_ES_REQUEST_TIMEOUT_SECONDS is \"30s\", not a whole number of at least 1"}}},
      {"SUGGEST_INDEXER_MEMORY_MIB", MEMBER(indexerMemoryMiB), "128", "16", "16", {{"15", "SUGGEST_INDEXER_MEMORY_MIB is \"15\", not a whole number of at least 16"}, {"64MiB", "SUGGEST_INDEXER_MEMORY_MIB is \"64MiB\", not a whole number of at least 16"}, {"0.5", "SUGGEST_INDEXER_MEMORY_MIB is \"0.5\", not a whole number of at least 16"}}},
      {"SUGGEST_ES_MAPPING_TYPE", MEMBER(esMappingType), "auto", "none", "none", {}},
      {"SUGGEST_METRICS_FILE", MEMBER(metricsFile), "", "/var/lib/node-exporter/suggest.prom", "/var/lib/node-exporter/suggest.prom", {{"/var/lib/node-exporter/suggest.txt", "SUGGEST_METRICS_FILE is \"/var/lib/node-exporter/suggest.txt\", not a file name ending in .prom"}, {"/var/lib/node-exporter/suggest.prom.tmp", "SUGGEST_METRICS_FILE is \"/var/lib/node-exporter/suggest.prom.tmp\", not a file name ending in .prom"}, {"/var/lib/node-exporter/.prom", "SUGGEST_METRICS_FILE is \"/var/lib/node-exporter/.prom\", not a file name ending in .prom"}}},
  };
  return cases;
}

// Only the required variables set, or with the one variable changed
// (nullptr: removed).
Variables environmentWith(const std::string& variable, const char* value) {
  Variables vars = minimalEnvironment();
  if (value == nullptr) {
    vars.erase(variable);
  } else {
    vars[variable] = value;
  }
  return vars;
}

TEST(RunSettings, EverySettingHasItsDefault) {
  for (const SettingCase& c : settingCases()) {
    SCOPED_TRACE(c.variable);
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {  // empty counts as not set
      Variables vars = environmentWith(c.variable, unset);
      Result<RunSettings> s = readRunSettings(environmentOf(vars));
      if (c.byDefault == kRequired) {
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().text(), std::string(c.variable) + " is not set");
      } else {
        ASSERT_TRUE(s.ok()) << s.error().text();
        EXPECT_EQ(c.member(*s), c.byDefault);
      }
    }
  }
}

TEST(RunSettings, EverySettingTakesAGivenValue) {
  for (const SettingCase& c : settingCases()) {
    if (c.given == nullptr) continue;
    SCOPED_TRACE(c.variable);
    Variables vars = environmentWith(c.variable, c.given);
    Result<RunSettings> s = readRunSettings(environmentOf(vars));
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(c.member(*s), c.taken);
  }
}

TEST(RunSettings, UnusableValueIsAnErrorNamingTheVariableNeverThePassword) {
  for (const SettingCase& c : settingCases()) {
    for (const auto& [value, error] : c.refused) {
      SCOPED_TRACE(std::string(c.variable) + "=" + value);
      Variables vars = environmentWith(c.variable, value);
      // Passwords where an error text could show them; a password file
      // replaces its password.
      vars["SUGGEST_WAREHOUSE_PASSWORD"] = "wh-secret-1";
      vars["SUGGEST_ERP_PASSWORD"] = "erp-secret-2";
      const std::string variable = c.variable;
      if (variable.ends_with("_PASSWORD_FILE")) vars.erase(variable.substr(0, variable.size() - 5));
      Result<RunSettings> s = readRunSettings(environmentOf(vars));
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().text(), error);
      EXPECT_EQ(s.error().text().find("secret"), std::string::npos);
    }
  }
}

TEST(RunSettings, MetricsFileIsOptionalAndReadEvenWhenOtherSettingsFail) {
  Variables vars = minimalEnvironment();
  Result<RunSettings> none = readRunSettings(environmentOf(vars));
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_EQ(none->metricsFile, "");

  vars["SUGGEST_METRICS_FILE"] = "/var/lib/prometheus/node-exporter/suggest-rebuild.prom";
  vars.erase("SUGGEST_WAREHOUSE_HOST");
  ASSERT_FALSE(readRunSettings(environmentOf(vars)).ok());
  Result<std::string> alone = readMetricsFile(environmentOf(vars));
  ASSERT_TRUE(alone.ok()) << alone.error().text();
  EXPECT_EQ(*alone, "/var/lib/prometheus/node-exporter/suggest-rebuild.prom");
}

// The cluster wait goes by its own name or its old one, never both, and is
// a whole number of seconds, at least 1.
TEST(RunSettings, TheClusterWaitByEitherNameAndItsBadValues) {
  const std::pair<const char*, int> names[] = {{"SUGGEST_CLUSTER_WAIT_SECONDS", 45},
                                               {"SUGGEST_FINAL_FLUSH_TIMEOUT_SECONDS", 46}};
  for (const auto& [name, seconds] : names) {
    Variables vars = minimalEnvironment();
    vars[name] = std::to_string(seconds);
    Result<RunSettings> s = readRunSettings(environmentOf(vars));
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(s->clusterWaitSeconds, seconds);
  }
  for (const char* bad : {"0", "abc", "10s", "-1", "1.5"}) {
    Variables vars = minimalEnvironment();
    vars["SUGGEST_CLUSTER_WAIT_SECONDS"] = bad;
    Result<RunSettings> s = readRunSettings(environmentOf(vars));
    ASSERT_FALSE(s.ok()) << bad;
    EXPECT_NE(s.error().text().find("SUGGEST_CLUSTER_WAIT_SECONDS"), std::string::npos) << s.error().text();
  }
  Variables both = minimalEnvironment();
  both["SUGGEST_CLUSTER_WAIT_SECONDS"] = "10";
  both["SUGGEST_FINAL_FLUSH_TIMEOUT_SECONDS"] = "10";
  Result<RunSettings> s = readRunSettings(environmentOf(both));
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().text().find("SUGGEST_FINAL_FLUSH_TIMEOUT_SECONDS"), std::string::npos) << s.error().text();
}

TEST(RunSettings, PasswordFileWithItsLineEndDropped) {
  TempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {"pw", "pw"}, {"pw\n", "pw"}, {"pw\r\n", "pw"}, {"pw\n\n", "pw\n"}};
  for (const auto& [contents, password] : cases) {
    Variables vars = minimalEnvironment();
    vars["SUGGEST_ERP_PASSWORD_FILE"] = dir.write("erp-pw", contents);
    Result<RunSettings> s = readRunSettings(environmentOf(vars));
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(s->erpSource.password, password);
    EXPECT_EQ(s->warehouseSource.password, "");
  }
}

// Several URLs, separated by commas with or without spaces; one URL is taken
// exactly as written.
TEST(RunSettings, SeveralClusterUrls) {
  struct Case {
    const char* given;
    std::vector<std::string> urls;
  };
  const Case cases[] = {
      {"http://es1.example:9200", {"http://es1.example:9200"}},
      {"http://es1.example:9200,http://es2.example:9200", {"http://es1.example:9200", "http://es2.example:9200"}},
      {"https://es1:9243 , https://es2:9243,\thttps://es3:9243", {"https://es1:9243", "https://es2:9243", "https://es3:9243"}},
      {"https://u:p@es1:9243,https://u:p@es2:9243", {"https://u:p@es1:9243", "https://u:p@es2:9243"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    Result<RunSettings> s = readRunSettings(environmentOf(environmentWith("SUGGEST_ES_URL", c.given)));
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(s->esURLs, c.urls);
    EXPECT_EQ(s->esURL, c.given);
  }
  Result<RunSettings> unset = readRunSettings(environmentOf(minimalEnvironment()));
  ASSERT_TRUE(unset.ok());
  EXPECT_EQ(unset->esURLs, std::vector<std::string>{"http://127.0.0.1:9200"});
  EXPECT_FALSE(unset->esDiscoveryGiven);
  Result<RunSettings> on = readRunSettings(environmentOf(environmentWith("SUGGEST_ES_DISCOVERY", "on")));
  ASSERT_TRUE(on.ok());
  EXPECT_TRUE(on->esDiscovery && on->esDiscoveryGiven);
}

// The cluster takes one kind of credentials: an API key, a user name with
// its password (or password file), or user:password@ in the URL.
TEST(RunSettings, BasicCredentialsOutsideTheUrl) {
  TempDir dir;
  const std::string passwordFile = dir.write("es-password", "file-secret-4\n");
  const std::string keyFile = dir.write("api-key", "aWQ6a2V5\n");
  struct Case {
    const char* name;
    Variables extra;
    const char* error;  // nullptr: taken
    const char* user = nullptr;
    const char* password = nullptr;
  };
  const Case cases[] = {
      {"user and password", {{"SUGGEST_ES_USERNAME", "writer"}, {"SUGGEST_ES_PASSWORD", "inline-secret-5"}}, nullptr,
       "writer", "inline-secret-5"},
      {"user and password file", {{"SUGGEST_ES_USERNAME", "writer"}, {"SUGGEST_ES_PASSWORD_FILE", passwordFile}}, nullptr,
       "writer", "file-secret-4"},
      {"and one in the URL",
       {{"SUGGEST_ES_USERNAME", "writer"}, {"SUGGEST_ES_PASSWORD_FILE", passwordFile},
        {"SUGGEST_ES_URL", "https://elastic:url-secret-6@es.example:9200"}},
       "SUGGEST_ES_USERNAME and user:password@ in SUGGEST_ES_URL are both set; give the credentials one way"},
      {"and an API key",
       {{"SUGGEST_ES_USERNAME", "writer"}, {"SUGGEST_ES_PASSWORD", "inline-secret-5"}, {"SUGGEST_ES_API_KEY_FILE", keyFile}},
       "SUGGEST_ES_API_KEY and SUGGEST_ES_USERNAME are both set; the cluster takes one kind of credentials"},
      {"a colon in the user", {{"SUGGEST_ES_USERNAME", "wri:ter"}, {"SUGGEST_ES_PASSWORD", "inline-secret-5"}},
       "SUGGEST_ES_USERNAME holds a colon, which Basic credentials cannot carry"},
      {"the password twice",
       {{"SUGGEST_ES_USERNAME", "writer"}, {"SUGGEST_ES_PASSWORD", "inline-secret-5"},
        {"SUGGEST_ES_PASSWORD_FILE", passwordFile}},
       "SUGGEST_ES_PASSWORD_FILE and SUGGEST_ES_PASSWORD are both set; set one"},
      {"a password file without a user", {{"SUGGEST_ES_PASSWORD_FILE", passwordFile}},
       "SUGGEST_ES_PASSWORD_FILE is set without SUGGEST_ES_USERNAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Variables vars = minimalEnvironment();
    for (const auto& [name, value] : c.extra) vars[name] = value;
    Result<RunSettings> s = readRunSettings(environmentOf(vars));
    if (c.error == nullptr) {
      ASSERT_TRUE(s.ok()) << s.error().text();
      EXPECT_EQ(s->esUsername, c.user);
      EXPECT_EQ(s->esPassword, c.password);
      continue;
    }
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), c.error);
    EXPECT_EQ(s.error().text().find("secret"), std::string::npos) << "a password was shown";
  }
}

// A secret named by a _FILE variable must be one: readable by its owner and
// group only, not empty, at most 64 KiB. A symlink counts as the file it
// names. Each error names the variable and the path, never the contents.
TEST(RunSettings, SecretFilesThatAreNoSecretsAreRefused) {
  TempDir dir;
  namespace fs = std::filesystem;
  const std::string big(64 * 1024 + 1, 'k');
  struct Rule {
    const char* name;
    std::string contents;
    fs::perms mode;
    const char* link;   // nullptr: the variable names the file itself
    const char* error;  // the end of the error after the path; nullptr: taken
  };
  const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  const fs::perms group = ownerOnly | fs::perms::group_read;
  const fs::perms everyone = group | fs::perms::others_read;
  const Rule rules[] = {
      {"owner only", "s3cretvalue\n", ownerOnly, nullptr, nullptr},
      {"owner and group", "s3cretvalue\n", group, nullptr, nullptr},
      {"64 KiB exactly", std::string(64 * 1024, 'k'), ownerOnly, nullptr, nullptr},
      {"readable by every user", "s3cretvalue\n", everyone, nullptr,
       ", which every user may read (mode 0644): let only its owner and group read it (chmod o-r)"},
      {"larger than 64 KiB", big, ownerOnly, nullptr, ", which is larger than 64 KiB: not a secret"},
      {"empty", "", ownerOnly, nullptr, ", which is empty"},
      {"a line end alone", "\r\n", ownerOnly, nullptr, ", which is empty"},
      {"a link to a private file", "s3cretvalue\n", ownerOnly, "link", nullptr},
      {"a link to a file every user may read", "s3cretvalue\n", everyone, "link",
       ", which every user may read (mode 0644): let only its owner and group read it (chmod o-r)"},
  };
  const std::vector<std::pair<const char*, Variables>> variables = {
      {"SUGGEST_WAREHOUSE_PASSWORD_FILE", {}},
      {"SUGGEST_ERP_PASSWORD_FILE", {}},
      {"SUGGEST_ES_API_KEY_FILE", {}},
      {"SUGGEST_ES_PASSWORD_FILE", {{"SUGGEST_ES_USERNAME", "writer"}}},
  };
  int n = 0;
  for (const Rule& rule : rules) {
    for (const auto& [variable, extra] : variables) {
      SCOPED_TRACE(std::string(variable) + ": " + rule.name);
      const std::string file = dir.write("secret-" + std::to_string(++n), rule.contents);
      fs::permissions(file, rule.mode);
      std::string named = file;
      if (rule.link != nullptr) {
        named = file + "-" + rule.link;
        fs::create_symlink(file, named);
      }
      Variables vars = minimalEnvironment();
      for (const auto& [name, value] : extra) vars[name] = value;
      vars[variable] = named;
      Result<RunSettings> s = readRunSettings(environmentOf(vars));
      if (rule.error == nullptr) {
        EXPECT_TRUE(s.ok()) << s.error().text();
        continue;
      }
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().text(), std::string(variable) + " names " + named + rule.error);
      EXPECT_EQ(s.error().text().find("s3cret"), std::string::npos);
    }
  }
}

TEST(RunSettings, PasswordAndPasswordFileTogetherAreRefused) {
  TempDir dir;
  Variables vars = minimalEnvironment();
  vars["SUGGEST_ERP_PASSWORD"] = "inline-secret";
  vars["SUGGEST_ERP_PASSWORD_FILE"] = dir.write("erp-pw", "file-secret\n");
  Result<RunSettings> s = readRunSettings(environmentOf(vars));
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().text().find("SUGGEST_ERP_PASSWORD_FILE"), std::string::npos);
  EXPECT_EQ(s.error().text().find("secret"), std::string::npos);
}

TEST(RunSettings, ClusterAndDatabaseTlsSettings) {
  TempDir dir;
  const std::string ca = dir.write("ca.pem", "-----BEGIN CERTIFICATE-----\n");
  const std::string keyFile = dir.write("api-key", "aWQ6a2V5\n");
  {
    SCOPED_TRACE("none set: no TLS, no key, the type detected");
    Result<RunSettings> s = readRunSettings(environmentOf(minimalEnvironment()));
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(s->esMappingType, "auto");
    EXPECT_EQ(s->esCaFile, "");
    EXPECT_EQ(s->esApiKey, "");
    EXPECT_EQ(s->warehouseSource.tlsCaFile, "");
    EXPECT_EQ(s->erpSource.tlsCaFile, "");
  }
  {
    SCOPED_TRACE("all set");
    Variables vars = minimalEnvironment();
    vars["SUGGEST_ES_MAPPING_TYPE"] = "none";
    vars["SUGGEST_ES_CA_FILE"] = ca;
    vars["SUGGEST_ES_API_KEY_FILE"] = keyFile;
    vars["SUGGEST_WAREHOUSE_TLS_CA_FILE"] = ca;
    vars["SUGGEST_ERP_TLS_CA_FILE"] = ca;
    Result<RunSettings> s = readRunSettings(environmentOf(vars));
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(s->esMappingType, "none");
    EXPECT_EQ(s->esCaFile, ca);
    EXPECT_EQ(s->esApiKey, "aWQ6a2V5");
    EXPECT_EQ(s->warehouseSource.tlsCaFile, ca);
    EXPECT_EQ(s->erpSource.tlsCaFile, ca);
  }
  struct Case {
    Variables extra;
    const char* error;
  };
  const Case cases[] = {
      {{{"SUGGEST_ES_CA_FILE", dir.path() + "/missing.pem"}}, "SUGGEST_ES_CA_FILE: cannot open "},
      {{{"SUGGEST_ERP_TLS_CA_FILE", dir.path() + "/missing.pem"}}, "SUGGEST_ERP_TLS_CA_FILE: cannot open "},
      {{{"SUGGEST_ES_API_KEY", "aWQ6a2V5"}, {"SUGGEST_ES_URL", "https://elastic:s3cret@es.example:9200"}},
       "SUGGEST_ES_API_KEY and user:password@ in SUGGEST_ES_URL are both set"},
      {{{"SUGGEST_ES_API_KEY", "aWQ6a2V5"}, {"SUGGEST_ES_API_KEY_FILE", keyFile}},
       "SUGGEST_ES_API_KEY_FILE and SUGGEST_ES_API_KEY are both set"},
      {{{"SUGGEST_ES_API_KEY", "aWQ6\r\nX-Injected: 1"}}, "SUGGEST_ES_API_KEY holds a character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Variables vars = minimalEnvironment();
    for (const auto& [name, value] : c.extra) vars[name] = value;
    Result<RunSettings> s = readRunSettings(environmentOf(vars));
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().text().find(c.error), std::string::npos) << s.error().text();
    EXPECT_EQ(s.error().text().find("aWQ6"), std::string::npos) << "the key was shown";
    EXPECT_EQ(s.error().text().find("s3cret"), std::string::npos) << "the password was shown";
  }
}

// Every problem of the environment at once, one line each, in the order
// the settings are read; each line as it reads when it is the only one.
TEST(RunSettings, EveryErrorOfTheEnvironmentIsReportedAtOnce) {
  Variables vars = minimalEnvironment();
  vars.erase("SUGGEST_WAREHOUSE_HOST");
  vars.erase("SUGGEST_WAREHOUSE_USER");
  vars["SUGGEST_ERP_PORT"] = "0";
  vars["SUGGEST_ES_URL"] = "ftp://elastic:secret-pw@es.example";
  vars["SUGGEST_CLUSTER_WAIT_SECONDS"] = "soon";
  vars["SUGGEST_ES_REQUEST_TIMEOUT_SECONDS"] = "0";
  vars["SUGGEST_INDEXER_MEMORY_MIB"] = "8";
  vars["SUGGEST_ES_CA_FILE"] = "/nonexistent/ca.pem";
  vars["SUGGEST_METRICS_FILE"] = "/tmp/suggest.txt";
  vars["SUGGEST_INDEX_MODE"] = "rebuild";
  vars["SUGGEST_KEEP_GENERATIONS"] = "-1";
  vars["SUGGEST_INDEX_SETTINGS_FILE"] = "/nonexistent/index.json";
  Result<RunSettings> s = readRunSettings(environmentOf(vars));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(),
            "SUGGEST_WAREHOUSE_HOST is not set\n"
            "SUGGEST_WAREHOUSE_USER is not set\n"
            "SUGGEST_ERP_PORT is \"0\", not a whole number from 1 to 65535\n"
            "SUGGEST_ES_URL has the scheme \"ftp\", not http or https\n"
            "SUGGEST_CLUSTER_WAIT_SECONDS is \"soon\", not a whole number of at least 1\n"
            "SUGGEST_ES_REQUEST_TIMEOUT_SECONDS is \"0\", not a whole number of at least 1\n"
            "SUGGEST_INDEXER_MEMORY_MIB is \"8\", not a whole number of at least 16\n"
            "SUGGEST_ES_CA_FILE: cannot open /nonexistent/ca.pem: No such file or directory\n"
            "SUGGEST_METRICS_FILE is \"/tmp/suggest.txt\", not a file name ending in .prom\n"
            "SUGGEST_KEEP_GENERATIONS is \"-1\", not a whole number of at least 0\n"
            "SUGGEST_INDEX_SETTINGS_FILE: open /nonexistent/index.json: no such file or directory");
}

// A refused connection says which source it was, where it went and which
// variables set that, without a server: nothing listens on the port.
TEST(RunSettings, AFailedConnectionNamesTheSourceAndTheVariablesOfItsAddress) {
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  Variables vars = minimalEnvironment();
  for (const char* prefix : {"SUGGEST_WAREHOUSE_", "SUGGEST_ERP_"}) {
    vars[std::string(prefix) + "HOST"] = "127.0.0.1";
    vars[std::string(prefix) + "PORT"] = std::to_string(refusing.port());
  }
  Result<RunSettings> s = readRunSettings(environmentOf(vars));
  ASSERT_TRUE(s.ok()) << s.error().text();
  const std::pair<const MysqlDataSource*, std::string> sources[] = {
      {&s->warehouseSource, "warehouse 127.0.0.1:" + std::to_string(refusing.port()) +
                                " (SUGGEST_WAREHOUSE_HOST, SUGGEST_WAREHOUSE_PORT): Error 20"},
      {&s->erpSource, "ERP 127.0.0.1:" + std::to_string(refusing.port()) + " (SUGGEST_ERP_HOST, SUGGEST_ERP_PORT): Error 20"},
  };
  for (const auto& [source, head] : sources) {
    auto pool = openMysqlPool(*source, 1);
    ASSERT_TRUE(pool.ok()) << pool.error().text();
    Result<QueryRows> rows = (*pool)->query("select 1");
    ASSERT_FALSE(rows.ok());
    EXPECT_TRUE(rows.error().text().starts_with(head)) << rows.error().text();
    EXPECT_NE(rows.error().text().find("Can't connect"), std::string::npos) << rows.error().text();
  }
}

// The names of the process environment are read through the function the
// warnings are given, so these cases never touch the real environment.
TEST(UnknownSettings, OneWarningPerUnknownNameWithTheNearestKnownOne) {
  const std::vector<std::string> names = {
      "PATH",
      "SUGGEST_ES_URLS",                      // one letter too many
      "SUGGEST_WAREHOUSE_HOTS",               // two letters swapped
      "SUGGEST_ERP_PASWORD",                  // one letter missing
      "SUGGEST_FOO",                          // nothing near
      "SUGGEST_CLUSTER_WAIT",                 // 8 letters short
      "SUGGEST_ES_URL",                       // known
      "SUGGEST_FINAL_FLUSH_TIMEOUT_SECONDS",  // the old name of a known one
      "SUGGEST_ES_REQUEST_TIMEOUT_SECONDS",
      "suggest_es_url",                       // not a SUGGEST_ name
      "SUGGEST_ES_URLS",                      // twice in the list, one warning
  };
  EXPECT_EQ(unknownSettingWarnings([&] { return names; }),
            (std::vector<std::string>{
                "unknown setting SUGGEST_CLUSTER_WAIT",
                "unknown setting SUGGEST_ERP_PASWORD; did you mean SUGGEST_ERP_PASSWORD?",
                "unknown setting SUGGEST_ES_URLS; did you mean SUGGEST_ES_URL?",
                "unknown setting SUGGEST_FOO",
                "unknown setting SUGGEST_WAREHOUSE_HOTS; did you mean SUGGEST_WAREHOUSE_HOST?",
            }));
  EXPECT_TRUE(unknownSettingWarnings([] { return std::vector<std::string>{}; }).empty());

  const std::tuple<const char*, const char*, size_t> distances[] = {
      {"", "abc", 3}, {"abc", "abc", 0}, {"abc", "acb", 1}, {"kitten", "sitting", 3}, {"ca", "abc", 3}};
  for (const auto& [a, b, d] : distances) EXPECT_EQ(editDistance(a, b), d) << a << " " << b;
}

// Every variable the settings reader asks for is a known name, so that a
// setting added there is never warned about as unknown.
TEST(UnknownSettings, EveryNameTheReaderAsksForIsKnown) {
  std::set<std::string> asked;
  Variables upsert = minimalEnvironment();
  Variables rebuild = minimalEnvironment();
  rebuild["SUGGEST_INDEX_MODE"] = "rebuild";
  for (const Variables* vars : {&upsert, &rebuild}) {
    const EnvironmentLookup inner = environmentOf(*vars);
    const EnvironmentLookup recording = [&](const char* name) {
      asked.insert(name);
      return inner(name);
    };
    (void)readRunSettings(recording);
    (void)readMetricsFile(recording);
  }
  ASSERT_GT(asked.size(), 20u);
  const auto& known = knownSettingNames();
  for (const std::string& name : asked) {
    EXPECT_NE(std::find(known.begin(), known.end(), name), known.end()) << name << " is read but not known";
  }
  // Known names read nowhere would never be warned about when misspelt.
  for (std::string_view name : known) EXPECT_TRUE(asked.count(std::string(name))) << name << " is known but not read";
}

TEST(ConversionDataDir, InstalledLayoutBesideTheExecutable) {
  EXPECT_EQ(conversionDataDirBeside("/opt/suggest/bin/suggest-rebuild"),
            "/opt/suggest/share/suggest-rebuild/opencc");
  EXPECT_EQ(conversionDataDirBeside("suggest-rebuild"), "");
}

TEST(ConversionDataDir, FirstCandidateHoldingT2sWins) {
  TempDir dir;
  dir.write("empty/readme", "");
  dir.write("second/config/t2s.json", "{}");
  dir.write("third/config/t2s.json", "{}");
  const std::string root = dir.path();
  EXPECT_EQ(firstConversionDataDir({"", root + "/missing", root + "/empty", root + "/second", root + "/third"}),
            root + "/second");
  EXPECT_EQ(firstConversionDataDir({root + "/empty"}), "");
}

TEST(IndexMode, UpsertUnlessRebuildIsAskedForAndThenTheSettingsFileIsRead) {
  Result<RunSettings> plain = readRunSettings(environmentOf(minimalEnvironment()));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->indexMode, IndexMode::kUpsert);
  EXPECT_TRUE(plain->indexSettingsPath.empty()) << "an upsert run reads no settings file";

  TempDir dir;
  Variables vars = minimalEnvironment();
  vars["SUGGEST_INDEX_MODE"] = "rebuild";
  vars["SUGGEST_KEEP_GENERATIONS"] = "3";
  vars["SUGGEST_INDEX_SETTINGS_FILE"] = dir.write("index.json", R"({"settings":{"number_of_replicas":2}})");
  vars["SUGGEST_REBUILD_MIN_RATIO"] = "0.25";
  vars["SUGGEST_LOCK_FILE"] = dir.path() + "/lock";
  Result<RunSettings> s = readRunSettings(environmentOf(vars));
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_EQ(s->indexMode, IndexMode::kRebuild);
  EXPECT_EQ(s->keepGenerations, 3);
  EXPECT_EQ(s->indexSettings.replicas, "2");
  EXPECT_EQ(s->rebuildMinRatio, 0.25);
  EXPECT_EQ(s->lockFile, dir.path() + "/lock");

  // Without the setting, the shipped file is found (here: the source tree's).
  vars.erase("SUGGEST_INDEX_SETTINGS_FILE");
  vars.erase("SUGGEST_KEEP_GENERATIONS");
  vars.erase("SUGGEST_LOCK_FILE");
  vars["SUGGEST_REBUILD_MIN_RATIO"] = "0";  // the floor turned off
  Result<RunSettings> shipped = readRunSettings(environmentOf(vars));
  ASSERT_TRUE(shipped.ok()) << shipped.error().text();
  EXPECT_EQ(shipped->keepGenerations, 1);
  EXPECT_EQ(shipped->indexSettings.refreshInterval, "\"1s\"");
  EXPECT_EQ(shipped->rebuildMinRatio, 0.0);
  EXPECT_EQ(shipped->lockFile, "") << "the default is found when the lock is taken";
  vars.erase("SUGGEST_REBUILD_MIN_RATIO");
  EXPECT_EQ(readRunSettings(environmentOf(vars))->rebuildMinRatio, 0.5);
}

TEST(IndexMode, UnusableValuesAreSettingsErrorsNamingTheVariable) {
  TempDir dir;
  struct Case {
    const char* variable;
    std::string value;
    const char* expected;  // a piece of the error text
  };
  const Case cases[] = {
      {"SUGGEST_INDEX_MODE", "replace", "SUGGEST_INDEX_MODE is \"replace\", not upsert or rebuild"},
      {"SUGGEST_KEEP_GENERATIONS", "-1", "SUGGEST_KEEP_GENERATIONS is \"-1\""},
      {"SUGGEST_KEEP_GENERATIONS", "two", "SUGGEST_KEEP_GENERATIONS is \"two\""},
      {"SUGGEST_REBUILD_MIN_RATIO", "1.5", "SUGGEST_REBUILD_MIN_RATIO is \"1.5\", not a decimal from 0 to 1"},
      {"SUGGEST_REBUILD_MIN_RATIO", "-0.1", "SUGGEST_REBUILD_MIN_RATIO is \"-0.1\", not a decimal from 0 to 1"},
      {"SUGGEST_REBUILD_MIN_RATIO", "half", "SUGGEST_REBUILD_MIN_RATIO is \"half\""},
      {"SUGGEST_REBUILD_MIN_RATIO", "5e-1", "SUGGEST_REBUILD_MIN_RATIO is \"5e-1\""},
      {"SUGGEST_REBUILD_MIN_RATIO", "0.5 ", "SUGGEST_REBUILD_MIN_RATIO is \"0.5 \""},
      {"SUGGEST_INDEX_SETTINGS_FILE", dir.path() + "/missing.json", "SUGGEST_INDEX_SETTINGS_FILE: open "},
      {"SUGGEST_INDEX_SETTINGS_FILE", dir.write("list.json", "[]"), "list.json is not a JSON object"},
      {"SUGGEST_INDEX_SETTINGS_FILE", dir.path(), "SUGGEST_INDEX_SETTINGS_FILE: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    Variables vars = minimalEnvironment();
    vars["SUGGEST_INDEX_MODE"] = "rebuild";
    vars[c.variable] = c.value;
    Result<RunSettings> s = readRunSettings(environmentOf(vars));
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().text().find(c.expected), std::string::npos) << s.error().text();
  }
}

// The unit's runtime folder holds the lock; a run by hand finds it there
// too when the folder exists (not tried here: it would make the folder).
TEST(RunLock, TheDefaultIsInTheUnitsRuntimeFolderAndASecondTakerIsRefused) {
  TempDir dir;
  Variables vars = {{"RUNTIME_DIRECTORY", dir.path() + ":/run/other"}};
  EXPECT_EQ(defaultLockFile(environmentOf(vars)), dir.path() + "/lock");

  Result<std::unique_ptr<FileLock>> first = FileLock::tryTake(dir.path() + "/lock");
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_TRUE(first.value());
  Result<std::unique_ptr<FileLock>> second = FileLock::tryTake(dir.path() + "/lock");
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second.value()) << "a lock held by another open file is refused, even in one process";
  Result<std::string> held = holdRunLock(dir.path() + "/lock");
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error().text(), "rebuild: another rebuild holds the lock " + dir.path() +
                                     "/lock: this run stops and changes nothing (SUGGEST_LOCK_FILE)");
  first.value().reset();
  Result<std::string> taken = holdRunLock(dir.path() + "/lock");
  ASSERT_TRUE(taken.ok()) << taken.error().text();
  EXPECT_NE(taken->find(":" + dir.path() + "/lock"), std::string::npos) << *taken;

  Result<std::string> missing = holdRunLock(dir.path() + "/no/such/folder/lock");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text().find("rebuild: the run's lock (SUGGEST_LOCK_FILE): cannot open the lock file "),
            std::string::npos)
      << missing.error().text();
}

TEST(IndexMode, InstalledSettingsFileBesideTheExecutable) {
  EXPECT_EQ(indexSettingsFileBeside("/opt/suggest/bin/suggest-rebuild"),
            "/opt/suggest/share/suggest-rebuild/index/search_suggest_index.json");
  EXPECT_EQ(indexSettingsFileBeside("suggest-rebuild"), "");
}

}  // namespace
}  // namespace suggest
