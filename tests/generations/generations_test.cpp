// Generation names, the settings file and the bodies made from it, the swap
// body, and which generations a clean-up deletes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "generations/generation_name.h"
#include "generations/index_settings.h"
#include "generations/rebuild.h"
#include "generations/rebuild_calls.h"

namespace suggest {
namespace {

using std::chrono::system_clock;

TEST(GenerationNameTest, IsTheMomentInUtcAndSortsByIt) {
  // 2026-12-21 02:30:05 UTC; the zone of the process does not matter.
  const system_clock::time_point moment{std::chrono::seconds(1797820205)};
  EXPECT_EQ(generationName("search_suggest_index", moment), "search_suggest_index-20261221023005");
  EXPECT_LT(generationName("a", moment), generationName("a", moment + std::chrono::hours(24 * 40)));
  EXPECT_TRUE(isGenerationName("search_suggest_index", "search_suggest_index-20261221023005"));
  for (const char* other : {"search_suggest_index", "search_suggest_index-2026122102300", "search_suggest_index-2026122102300x",
                            "search_suggest_index-202612210230051", "other_index-20261221023005",
                            "search_suggest_index_20261221023005"}) {
    EXPECT_FALSE(isGenerationName("search_suggest_index", other)) << other;
  }
}

ClusterDialect typedDialect() { return ClusterDialect{}; }
ClusterDialect typelessDialect() {
  ClusterDialect d;
  d.mappingType.clear();
  return d;
}

TEST(IndexSettingsTest, LoadSettingsAreTakenOutInEveryFormAndRestoredAfterwards) {
  struct Case {
    const char* name;
    const char* file;
    const char* createBody;   // for the typed dialect
    const char* restoreBody;
  };
  const Case cases[] = {
      {"nothing", "{}",
       R"({"settings":{"index":{"number_of_replicas":0,"refresh_interval":"-1"}}})",
       R"({"index":{"number_of_replicas":null,"refresh_interval":null}})"},
      {"plain names", R"({"settings":{"number_of_replicas":2,"refresh_interval":"5s","number_of_shards":1}})",
       R"({"settings":{"number_of_shards":1,"index":{"number_of_replicas":0,"refresh_interval":"-1"}}})",
       R"({"index":{"number_of_replicas":2,"refresh_interval":"5s"}})"},
      {"dotted names", R"({"settings":{"index.number_of_replicas":"1","index.refresh_interval":"30s"}})",
       R"({"settings":{"index":{"number_of_replicas":0,"refresh_interval":"-1"}}})",
       R"({"index":{"number_of_replicas":"1","refresh_interval":"30s"}})"},
      {"inside index", R"({"settings":{"index":{"number_of_replicas":3,"codec":"best_compression"}}})",
       R"({"settings":{"index":{"codec":"best_compression","number_of_replicas":0,"refresh_interval":"-1"}}})",
       R"({"index":{"number_of_replicas":3,"refresh_interval":null}})"},
      {"mappings", R"({"mappings":{"properties":{"wordRank":{"type":"double"}}}})",
       R"({"settings":{"index":{"number_of_replicas":0,"refresh_interval":"-1"}},)"
       R"("mappings":{"search_suggest_type":{"properties":{"wordRank":{"type":"double"}}}}})",
       R"({"index":{"number_of_replicas":null,"refresh_interval":null}})"},
      {"mappings written under the type", R"({"mappings":{"_doc":{"properties":{"a\"b":{"type":"keyword"}}}}})",
       R"({"settings":{"index":{"number_of_replicas":0,"refresh_interval":"-1"}},)"
       R"("mappings":{"search_suggest_type":{"properties":{"a\"b":{"type":"keyword"}}}}})",
       R"({"index":{"number_of_replicas":null,"refresh_interval":null}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<IndexSettingsFile> file = parseIndexSettings(c.file);
    ASSERT_TRUE(file.ok()) << file.error().text();
    EXPECT_EQ(createIndexBody(*file, typedDialect()), c.createBody);
    EXPECT_EQ(restoreSettingsBody(*file), c.restoreBody);
  }
}

TEST(IndexSettingsTest, MappingsGoUnderTheTypeOnlyWhenTheClusterWantsOne) {
  Result<IndexSettingsFile> file = parseIndexSettings(R"({"mappings":{"properties":{"keyword":{"type":"keyword"}}}})");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(createIndexBody(*file, typelessDialect()),
            R"({"settings":{"index":{"number_of_replicas":0,"refresh_interval":"-1"}},)"
            R"("mappings":{"properties":{"keyword":{"type":"keyword"}}}})");
  ClusterDialect custom;
  custom.mappingType = "my\"type";
  EXPECT_NE(createIndexBody(*file, custom).find(R"("mappings":{"my\"type":{"properties")"), std::string::npos);
}

TEST(IndexSettingsTest, RefusesWhatIsNotASettingsObject) {
  struct Case {
    const char* file;
    const char* problem;
  };
  const Case cases[] = {
      {"[1,2]", "is not a JSON object"},
      {"{\"settings\":", "is not a JSON object: "},
      {"", "is not a JSON object"},
      {R"({"settings":[1]})", "\"settings\" is not a JSON object"},
      {R"({"mappings":"x"})", "\"mappings\" is not a JSON object"},
      {R"({"settings":{"index":3}})", "\"settings.index\" is not a JSON object"},
      {R"({"aliases":{"search_suggest_index":{}}})", "holds \"aliases\""},
  };
  for (const Case& c : cases) {
    Result<IndexSettingsFile> file = parseIndexSettings(c.file);
    ASSERT_FALSE(file.ok()) << c.file;
    EXPECT_NE(file.error().text().find(c.problem), std::string::npos) << c.file << ": " << file.error().text();
  }
  Result<IndexSettingsFile> missing = readIndexSettingsFile("/nonexistent/settings.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "open /nonexistent/settings.json: no such file or directory");
}

TEST(IndexSettingsTest, TheShippedFileIsStockElasticsearch) {
  Result<IndexSettingsFile> file = readIndexSettingsFile(SUGGEST_SOURCE_DIR "/data/index/search_suggest_index.json");
  ASSERT_TRUE(file.ok()) << file.error().text();
  EXPECT_EQ(restoreSettingsBody(*file), R"({"index":{"number_of_replicas":1,"refresh_interval":"1s"}})");
  for (const char* piece : {R"("keyword":{"type":"keyword","fields":{"prefix":{"type":"text","analyzer":"prefix_index")",
                            R"("keywordPinYin":{"type":"keyword","fields":{"prefix":)", R"("wordRank":{"type":"double"})"}) {
    EXPECT_NE(file->mappings.find(piece), std::string::npos) << piece << "\n" << file->mappings;
  }
  EXPECT_NE(file->settingsMembers.find(R"("type":"edge_ngram")"), std::string::npos);
}

TEST(SwapTest, OneCallRemovesWhatTheAliasNamedAndAddsTheNewGeneration) {
  AliasHolder none;
  EXPECT_EQ(swapAliasBody("a", none, "a-2"), R"({"actions":[{"add":{"index":"a-2","alias":"a"}}]})");
  AliasHolder alias{AliasHolder::Kind::kAlias, {"a-1", "x"}};
  EXPECT_EQ(swapAliasBody("a", alias, "a-2"),
            R"({"actions":[{"remove":{"index":"a-1","alias":"a"}},{"remove":{"index":"x","alias":"a"}},)"
            R"({"add":{"index":"a-2","alias":"a"}}]})");
  AliasHolder concrete{AliasHolder::Kind::kConcreteIndex, {}};
  EXPECT_EQ(swapAliasBody("a", concrete, "a-2"),
            R"({"actions":[{"add":{"index":"a-2","alias":"a"}},{"remove_index":{"index":"a"}}]})");
}

TEST(CleanUpTest, KeepsTheLiveGenerationAndTheNewestCheckedOnesBeforeIt) {
  const std::string live = "g-20261221000000";
  struct Case {
    const char* name;
    std::vector<GenerationState> generations;
    std::vector<std::string> previous;
    int keep;
    std::vector<std::string> deleted;
  };
  const std::vector<GenerationState> three = {
      {"g-20261218000000", false}, {"g-20261219000000", false}, {"g-20261220000000", false}, {live, false}};
  const Case cases[] = {
      {"keep one", three, {"g-20261220000000"}, 1, {"g-20261218000000", "g-20261219000000"}},
      {"keep two", three, {"g-20261220000000"}, 2, {"g-20261218000000"}},
      {"keep none", three, {"g-20261220000000"}, 0, {"g-20261218000000", "g-20261219000000", "g-20261220000000"}},
      {"an orphan newer than the previous one is not kept",
       {{"g-20261219000000", false}, {"g-20261220000000", true}, {live, false}},
       {"g-20261219000000"}, 1, {"g-20261220000000"}},
      {"the previous one is kept even with the load's settings",
       {{"g-20261219000000", false}, {"g-20261220000000", true}, {live, false}},
       {"g-20261220000000"}, 1, {"g-20261219000000"}},
      {"a generation named after the live one goes",
       {{"g-20261220000000", false}, {live, false}, {"g-20261222000000", false}},
       {"g-20261220000000"}, 1, {"g-20261222000000"}},
      {"only the live one", {{live, false}}, {}, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(generationsToDelete(c.generations, live, c.previous, c.keep), c.deleted);
  }
}

TEST(ServerErrorTest, TellsTheStatusAndANameThatIsTaken) {
  const Error exists("elastic: Error 400 (Bad Request): index [g/u] already exists "
                     "[type=resource_already_exists_exception]",
                     ErrorKind::kServer);
  const Error alias("elastic: Error 400 (Bad Request): Invalid index name [g], already exists as alias "
                    "[type=invalid_index_name_exception]",
                    ErrorKind::kServer);
  const Error badName("elastic: Error 400 (Bad Request): Invalid index name [G], must be lowercase "
                      "[type=invalid_index_name_exception]",
                      ErrorKind::kServer);
  EXPECT_EQ(serverStatus(exists), 400);
  EXPECT_EQ(serverStatus(Error("elastic: Error 404 (Not Found)", ErrorKind::kServer)), 404);
  EXPECT_EQ(serverStatus(Error("elastic: Error 404 (Not Found)", ErrorKind::kTransport)), 0);
  EXPECT_TRUE(isAlreadyExists(exists));
  EXPECT_TRUE(isAlreadyExists(alias));
  EXPECT_FALSE(isAlreadyExists(badName));
}

}  // namespace
}  // namespace suggest
