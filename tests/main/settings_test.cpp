#include "main/settings.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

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
  std::string write(const std::string& name, const std::string& contents) const {
    std::filesystem::create_directories(std::filesystem::path(path_ + "/" + name).parent_path());
    std::ofstream(path_ + "/" + name, std::ios::binary) << contents;
    return path_ + "/" + name;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(RunSettings, DefaultsApplyWhenOnlyHostsAndUsersAreGiven) {
  Variables vars = minimalEnvironment();
  vars["SUGGEST_MANUAL_FOLDER"] = "";  // empty counts as not set
  Result<RunSettings> s = readRunSettings(environmentOf(vars));
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_EQ(s->warehouseSource.host, "wh.example");
  EXPECT_EQ(s->warehouseSource.user, "reader");
  EXPECT_EQ(s->warehouseSource.port, 3306);
  EXPECT_EQ(s->warehouseSource.password, "");
  EXPECT_EQ(s->warehouseSource.database, "tavroDataWarehouse");
  EXPECT_EQ(s->erpSource.host, "erp.example");
  EXPECT_EQ(s->erpSource.user, "erp-reader");
  EXPECT_EQ(s->erpSource.port, 3306);
  EXPECT_EQ(s->erpSource.database, "tavroErpDB");
  EXPECT_EQ(s->esURL, "http://127.0.0.1:9200");
  EXPECT_EQ(s->manualFolder, "/data/korvel/corpus_set/suggest_corpus/manual");
  EXPECT_EQ(s->sensitiveFolder, "/data/korvel/corpus_set/suggest_corpus/sensitive");
  EXPECT_EQ(s->conversionDataDir, defaultConversionDataDir());
  EXPECT_EQ(s->warehouseMaxConnections, 32);
  EXPECT_EQ(s->clusterWaitSeconds, 300);
}

TEST(RunSettings, GivenValuesAreTaken) {
  Variables vars = minimalEnvironment();
  vars.insert({{"SUGGEST_WAREHOUSE_PORT", "13306"},
               {"SUGGEST_WAREHOUSE_PASSWORD", "wh-pw"},
               {"SUGGEST_WAREHOUSE_DATABASE", "dw"},
               {"SUGGEST_ERP_PORT", "1"},
               {"SUGGEST_ERP_PASSWORD", "erp-pw"},
               {"SUGGEST_ERP_DATABASE", "erp"},
               {"SUGGEST_ES_URL", "http://10.0.0.5:9201"},
               {"SUGGEST_MANUAL_FOLDER", "/srv/manual"},
               {"SUGGEST_SENSITIVE_FOLDER", "/srv/sensitive"},
               {"SUGGEST_CONVERSION_DATA_DIR", "/srv/opencc"},
               {"SUGGEST_WAREHOUSE_MAX_CONNECTIONS", "4"},
               {"SUGGEST_FINAL_FLUSH_TIMEOUT_SECONDS", "7"}});
  Result<RunSettings> s = readRunSettings(environmentOf(vars));
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_EQ(s->warehouseSource.port, 13306);
  EXPECT_EQ(s->warehouseSource.password, "wh-pw");
  EXPECT_EQ(s->warehouseSource.database, "dw");
  EXPECT_EQ(s->erpSource.port, 1);
  EXPECT_EQ(s->erpSource.password, "erp-pw");
  EXPECT_EQ(s->erpSource.database, "erp");
  EXPECT_EQ(s->esURL, "http://10.0.0.5:9201");
  EXPECT_EQ(s->manualFolder, "/srv/manual");
  EXPECT_EQ(s->sensitiveFolder, "/srv/sensitive");
  EXPECT_EQ(s->conversionDataDir, "/srv/opencc");
  EXPECT_EQ(s->warehouseMaxConnections, 4);
  EXPECT_EQ(s->clusterWaitSeconds, 7);
}

struct BadCase {
  std::string variable;
  const char* value;  // nullptr: remove the variable
};

TEST(RunSettings, UnusableValueIsAnErrorNamingTheVariableNeverThePassword) {
  const BadCase cases[] = {
      {"SUGGEST_WAREHOUSE_HOST", nullptr},
      {"SUGGEST_WAREHOUSE_USER", ""},
      {"SUGGEST_ERP_HOST", ""},
      {"SUGGEST_ERP_USER", nullptr},
      {"SUGGEST_WAREHOUSE_PORT", "0"},
      {"SUGGEST_WAREHOUSE_PORT", "65536"},
      {"SUGGEST_ERP_PORT", "33o6"},
      {"SUGGEST_ERP_PORT", "-1"},
      {"SUGGEST_ERP_PORT", " 3306"},
      {"SUGGEST_ERP_PORT", "99999999999999999999"},
      {"SUGGEST_WAREHOUSE_MAX_CONNECTIONS", "0"},
      {"SUGGEST_FINAL_FLUSH_TIMEOUT_SECONDS", "-5"},
      {"SUGGEST_WAREHOUSE_PASSWORD_FILE", "/nonexistent/pw"},
      {"SUGGEST_METRICS_FILE", "/var/lib/node-exporter/suggest.txt"},
      {"SUGGEST_METRICS_FILE", "/var/lib/node-exporter/suggest.prom.tmp"},
      {"SUGGEST_METRICS_FILE", "/var/lib/node-exporter/.prom"},
  };
  for (const BadCase& c : cases) {
    Variables vars = minimalEnvironment();
    vars["SUGGEST_WAREHOUSE_PASSWORD"] = "wh-secret-1";
    vars["SUGGEST_ERP_PASSWORD"] = "erp-secret-2";
    if (c.value == nullptr) {
      vars.erase(c.variable);
    } else {
      vars[c.variable] = c.value;
    }
    if (c.variable == "SUGGEST_WAREHOUSE_PASSWORD_FILE") vars.erase("SUGGEST_WAREHOUSE_PASSWORD");
    Result<RunSettings> s = readRunSettings(environmentOf(vars));
    ASSERT_FALSE(s.ok()) << c.variable << "=" << (c.value ? c.value : "(unset)");
    const std::string& text = s.error().text();
    EXPECT_NE(text.find(c.variable), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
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
      {"pw", "pw"}, {"pw\n", "pw"}, {"pw\r\n", "pw"}, {"pw\n\n", "pw\n"}, {"", ""}};
  for (const auto& [contents, password] : cases) {
    Variables vars = minimalEnvironment();
    vars["SUGGEST_ERP_PASSWORD_FILE"] = dir.write("erp-pw", contents);
    Result<RunSettings> s = readRunSettings(environmentOf(vars));
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(s->erpSource.password, password);
    EXPECT_EQ(s->warehouseSource.password, "");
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
  Result<RunSettings> s = readRunSettings(environmentOf(vars));
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_EQ(s->indexMode, IndexMode::kRebuild);
  EXPECT_EQ(s->keepGenerations, 3);
  EXPECT_EQ(s->indexSettings.replicas, "2");

  // Without the setting, the shipped file is found (here: the source tree's).
  vars.erase("SUGGEST_INDEX_SETTINGS_FILE");
  vars.erase("SUGGEST_KEEP_GENERATIONS");
  Result<RunSettings> shipped = readRunSettings(environmentOf(vars));
  ASSERT_TRUE(shipped.ok()) << shipped.error().text();
  EXPECT_EQ(shipped->keepGenerations, 1);
  EXPECT_EQ(shipped->indexSettings.refreshInterval, "\"1s\"");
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

TEST(IndexMode, InstalledSettingsFileBesideTheExecutable) {
  EXPECT_EQ(indexSettingsFileBeside("/opt/suggest/bin/suggest-rebuild"),
            "/opt/suggest/share/suggest-rebuild/index/search_suggest_index.json");
  EXPECT_EQ(indexSettingsFileBeside("suggest-rebuild"), "");
}

}  // namespace
}  // namespace suggest
