// What the suggest command takes in: its command line, and the cluster's
// settings alone, read as a run reads them, without the databases'.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "main/command_line.h"
#include "main/settings.h"

namespace suggest {
namespace {

// Runs the parser on an argument list as main would get it. The list is taken by value, so the
// program name can be put in front without touching the caller's case.
CommandLine parse(std::vector<std::string> args) {
  // The program name takes argv[0], so {"suggest", "nike"} reaches the parser with a count of 3.
  // It goes in before the pointers are taken, because an insert moves the strings they point into.
  args.insert(args.begin(), "suggest-rebuild");
  std::vector<const char*> argv;
  // By reference: the pointers must lead into args, which lives until the parser returns, and not
  // into a copy that ends with each turn of the loop.
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Runs a table of command lines through parse. A size of 10 in a suggest row without --size is the
// default. The upper limit is tried from both sides, 10000 taken and 10001 refused, and 0 is
// refused below the lowest size of 1.
TEST(SuggestCommandLine, TakesOnePrefixAndASize) {
  struct Case {
    std::vector<std::string> args;
    Command command;
    std::string prefix;
    int size;
    const char* error;  // a piece of the usage error
  } cases[] = {
      {{"suggest", "gucci b"}, Command::kSuggest, "gucci b", 10, ""},
      {{"suggest", "nike", "--size", "3"}, Command::kSuggest, "nike", 3, ""},
      {{"suggest", "--size", "10000", "包"}, Command::kSuggest, "包", 10000, ""},
      {{"suggest"}, Command::kUsageError, "", 10, "suggest needs a prefix"},
      {{"suggest", ""}, Command::kUsageError, "", 10, "suggest needs a prefix"},
      {{"suggest", "gucci", "b"}, Command::kUsageError, "", 10, "one prefix; quote a prefix with spaces"},
      {{"suggest", "nike", "--size"}, Command::kUsageError, "", 10, "--size needs a number"},
      {{"suggest", "nike", "--size", "0"}, Command::kUsageError, "", 10, "not a whole number from 1 to 10000"},
      {{"suggest", "nike", "--size", "10001"}, Command::kUsageError, "", 10, "not a whole number from 1 to 10000"},
      {{"suggest", "nike", "--size", "3x"}, Command::kUsageError, "", 10, "--size is '3x'"},
      // The other commands keep their one option.
      {{"--check"}, Command::kCheck, "", 10, ""},
      {{"--check", "suggest"}, Command::kUsageError, "", 10, "one option at most"},
  };
  for (const Case& c : cases) {
    const CommandLine line = parse(c.args);
    const std::string what = c.args.empty() ? "" : c.args.back();
    EXPECT_EQ(line.command, c.command) << what;
    // Prefix and size are compared for suggest rows alone; in the other rows "" and 10 only fill
    // the columns.
    if (c.command == Command::kSuggest) {
      EXPECT_EQ(line.prefix, c.prefix) << what;
      EXPECT_EQ(line.size, c.size) << what;
    }
    if (*c.error != '\0') {
      EXPECT_NE(line.error.find(c.error), std::string::npos) << what << ": " << line.error;
      EXPECT_NE(line.error.find("try 'suggest-rebuild --help'"), std::string::npos) << line.error;
    }
  }
}

// Gives readClusterSettings its variables through a lookup function, so the cases don't depend on
// the environment the test runs in.
TEST(SuggestCommandLine, ReadsTheClusterSettingsWithoutTheDatabases) {
  char folder[] = "/tmp/cluster-settings-XXXXXX";
  // mkdtemp writes the real name over the X's, so folder is a writable array and keyFile is built
  // only afterwards.
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string keyFile = std::string(folder) + "/es-api-key";
  // The unnamed stream closes at the end of this statement, so the key is on disk before any case
  // reads it.
  std::ofstream(keyFile) << "c2EagyO6ZUrhjF==\n";
  ASSERT_EQ(::chmod(keyFile.c_str(), 0600), 0);  // a secret others may read is refused

  using Variables = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    Variables variables;
    const char* error;  // "" when the settings read
  } cases[] = {
      {"nothing set", {}, ""},
      {"a key file", {{"SUGGEST_ES_URL", "https://es1.example:9200"}, {"SUGGEST_ES_API_KEY_FILE", keyFile}}, ""},
      {"key and key file", {{"SUGGEST_ES_API_KEY", "a2V5"}, {"SUGGEST_ES_API_KEY_FILE", keyFile}},
       "SUGGEST_ES_API_KEY_FILE and SUGGEST_ES_API_KEY are both set"},
      {"a key and credentials in the URL",
       {{"SUGGEST_ES_URL", "http://elastic:pw@127.0.0.1:9200"}, {"SUGGEST_ES_API_KEY", "a2V5"}},
       "the cluster takes one kind of credentials"},
      {"a missing CA file", {{"SUGGEST_ES_CA_FILE", std::string(folder) + "/none.pem"}}, "SUGGEST_ES_CA_FILE: cannot open"},
      {"a timeout of 0", {{"SUGGEST_ES_REQUEST_TIMEOUT_SECONDS", "0"}}, "SUGGEST_ES_REQUEST_TIMEOUT_SECONDS"},
  };
  for (const Case& c : cases) {
    const Variables& variables = c.variables;
    // Answers like getenv: null for a name that is not set, otherwise a pointer into the case's
    // own map, which outlives the call.
    auto settings = readClusterSettings([&variables](const char* name) -> const char* {
      auto it = variables.find(name);
      return it == variables.end() ? nullptr : it->second.c_str();
    });
    if (*c.error == '\0') {
      ASSERT_TRUE(settings.ok()) << c.what << ": " << settings.error().text();
      continue;
    }
    // Stops the test on an unexpected success, since the next line reads the error.
    ASSERT_FALSE(settings.ok()) << c.what;
    EXPECT_NE(settings.error().text().find(c.error), std::string::npos) << c.what << ": " << settings.error().text();
  }
  // With every lookup null, what comes back is the defaults.
  auto defaults = readClusterSettings([](const char*) -> const char* { return nullptr; });
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->esURL, "http://127.0.0.1:9200");
  EXPECT_EQ(defaults->esRequestTimeoutSeconds, 60);
  // 7 differs from the default of 60, so the check below shows that the variable was used.
  const Variables withKey = {{"SUGGEST_ES_API_KEY_FILE", keyFile}, {"SUGGEST_ES_REQUEST_TIMEOUT_SECONDS", "7"}};
  auto keyed = readClusterSettings([&withKey](const char* name) -> const char* {
    auto it = withKey.find(name);
    return it == withKey.end() ? nullptr : it->second.c_str();
  });
  ASSERT_TRUE(keyed.ok()) << keyed.error().text();
  EXPECT_EQ(keyed->esApiKey, "c2EagyO6ZUrhjF==");  // the line end dropped
  EXPECT_EQ(keyed->esRequestTimeoutSeconds, 7);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace suggest
