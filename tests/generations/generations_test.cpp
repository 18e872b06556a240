// Generation names, the settings file and the bodies made from it, the
// shipped mapping against the document writer, the run's mark, the swap body,
// and which generations a clean-up deletes.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "generations/generation_mark.h"
#include "generations/generation_name.h"
#include "generations/index_settings.h"
#include "generations/rebuild.h"
#include "generations/rebuild_calls.h"
#include "pipeline/word.h"
#include "pipeline/word_json.h"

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

// The writer's own document decides: every member it writes is mapped, with
// the type its values take (an integer count long, a ratio or rank double,
// a flag boolean, a text keyword), and nothing else is taken.
TEST(IndexSettingsTest, TheShippedMappingMapsEveryFieldTheWriterWritesStrictly) {
  Result<IndexSettingsFile> file = readIndexSettingsFile(SUGGEST_SOURCE_DIR "/data/index/search_suggest_index.json");
  ASSERT_TRUE(file.ok()) << file.error().text();
  Word w;
  w.Keyword = "gucci bag";
  w.KeywordPinYin = "gucci bag";
  w.YearClickCount = w.YearCartCount = w.YearCount = w.WeekClickCount = w.WeekCartCount = w.WeekCount = 3;
  w.YearClickRatio = w.YearCartRatio = w.WeekClickRatio = w.WeekCartRatio = 0.25;
  w.IsBrand = w.IsCategory = w.IsManual = w.IsSensitive = true;
  w.ManualValue = 7;
  w.WordRank = 1.5;
  w.KeywordVersion = "2026-12-20";
  std::string document;
  ASSERT_TRUE(appendWordJson(w, document).ok());

  simdjson::dom::parser docParser, mappingParser;
  simdjson::dom::object written, mapping, properties;
  ASSERT_FALSE(docParser.parse(document).get_object().get(written)) << document;
  ASSERT_FALSE(mappingParser.parse(file->mappings).get_object().get(mapping)) << file->mappings;
  std::string_view dynamic;
  EXPECT_FALSE(mapping["dynamic"].get(dynamic));
  EXPECT_EQ(dynamic, "strict") << "a field the mapping lacks must fail, not be guessed from the first document";
  ASSERT_FALSE(mapping["properties"].get_object().get(properties));
  EXPECT_EQ(written.size(), 19u) << document;
  EXPECT_EQ(properties.size(), written.size()) << "the mapping names a field the writer does not write";
  for (auto [name, value] : written) {
    SCOPED_TRACE(std::string(name));
    std::string_view type;
    ASSERT_FALSE(properties[name]["type"].get(type)) << "not mapped";
    const char* expected = value.is_string() ? "keyword" : value.is_bool() ? "boolean" : value.is_int64() ? "long" : "double";
    EXPECT_EQ(type, expected);
  }
  for (const char* text : {"keyword", "keywordPinYin"}) {
    std::string_view analyzer;
    EXPECT_FALSE(properties[text]["fields"]["prefix"]["analyzer"].get(analyzer)) << text;
    EXPECT_EQ(analyzer, "prefix_index") << text;
  }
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

// Generations by creation date (the cluster's clock), whatever their names.
TEST(CleanUpTest, KeepsTheLiveOneTheNewestCheckedBeforeItAndWhatAnotherRunMayBeLoading) {
  constexpr int64_t kHour = 3600 * 1000, kDay = 24 * kHour;
  const int64_t at = 1797820205000;  // the live one's creation
  const std::string ownLock = "host-a:/run/suggest-rebuild/lock";
  auto checked = [](const char* name, int64_t created) {
    return GenerationState{name, "u", created, GenerationMark{"r", "host-b:/l", true}};
  };
  auto loading = [](const char* name, int64_t created, const std::string& lock) {
    return GenerationState{name, "u", created, GenerationMark{"r", lock, false}};
  };
  auto unmarked = [](const char* name, int64_t created) { return GenerationState{name, "u", created, std::nullopt}; };
  const GenerationState live = checked("g-20261221000000", at);
  struct Case {
    const char* name;
    std::vector<GenerationState> generations;
    std::vector<std::string> previous;  // what the alias named before the swap
    int keep;
    std::vector<std::string> rollBack;
    std::vector<std::string> deleted;   // in any order
  };
  const std::vector<GenerationState> three = {checked("g-20261218000000", at - 3 * kDay),
                                              checked("g-20261219000000", at - 2 * kDay),
                                              checked("g-20261220000000", at - kDay), live};
  const Case cases[] = {
      {"keep one", three, {"g-20261220000000"}, 1, {"g-20261220000000"}, {"g-20261218000000", "g-20261219000000"}},
      {"keep two", three, {"g-20261220000000"}, 2, {"g-20261220000000", "g-20261219000000"}, {"g-20261218000000"}},
      {"keep none", three, {"g-20261220000000"}, 0, {}, {"g-20261218000000", "g-20261219000000", "g-20261220000000"}},
      {"the previous one's name sorts after the live one's: its creation date makes it the roll-back",
       {checked("g-20261219000000", at - 2 * kDay), checked("g-29991231000000", at - kDay), live},
       {"g-29991231000000"}, 1, {"g-29991231000000"}, {"g-20261219000000"}},
      {"a load that never passed its check under this run's lock: its run has ended",
       {checked("g-20261220000000", at - kDay), loading("g-20261220230000", at - kHour, ownLock), live},
       {"g-20261220000000"}, 1, {"g-20261220000000"}, {"g-20261220230000"}},
      {"a young load under another lock may still be going on",
       {checked("g-20261220000000", at - kDay), loading("g-20261220230000", at - kHour, "host-b:/l"), live},
       {"g-20261220000000"}, 1, {"g-20261220000000"}, {}},
      {"a load under another lock older than the bound is an orphan",
       {checked("g-20261220000000", at - kDay), loading("g-20261220100000", at - 13 * kHour, "host-b:/l"), live},
       {"g-20261220000000"}, 1, {"g-20261220000000"}, {"g-20261220100000"}},
      {"created after the live one: spared, checked or not, whatever its name",
       {checked("g-20261220000000", at - kDay), loading("g-20200101000000", at + 1000, ownLock),
        checked("g-20261222000000", at + 2000), live},
       {"g-20261220000000"}, 1, {"g-20261220000000"}, {}},
      {"unmarked: the one the alias named is an earlier version's checked generation, the others are not",
       {unmarked("g-20261218000000", at - 3 * kDay), unmarked("g-20261220000000", at - kDay),
        unmarked("g-20261220220000", at - 2 * kHour), live},
       {"g-20261220000000"}, 1, {"g-20261220000000"}, {"g-20261218000000"}},
      {"only the live one", {live}, {}, 1, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CleanUpPlan plan = planCleanUp(c.generations, live, c.previous, c.keep, ownLock);
    EXPECT_EQ(plan.rollBack, c.rollBack);
    std::vector<std::string> deleted;
    for (const auto& [name, why] : plan.doomed) deleted.push_back(name);
    std::sort(deleted.begin(), deleted.end());
    std::vector<std::string> expected = c.deleted;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(deleted, expected);
    // Every generation but the live one is accounted for once.
    EXPECT_EQ(plan.rollBack.size() + plan.spared.size() + plan.doomed.size(), c.generations.size() - 1);
  }
}

TEST(MarkTest, TheMarkGoesBesideTheFilesOwnMetaAndAnUpdateCarriesTheWholeMeta) {
  Result<IndexSettingsFile> file = parseIndexSettings(
      R"({"mappings":{"_meta":{"owner":"search","suggest_rebuild":{"run":"old"}},"dynamic":"strict",)"
      R"("properties":{"k":{"type":"keyword"}}}})");
  ASSERT_TRUE(file.ok()) << file.error().text();
  GenerationMark mark{"r1", "host:/run/suggest-rebuild/lock", false};
  const std::string loading = R"("suggest_rebuild":{"run":"r1","lock":"host:/run/suggest-rebuild/lock","state":"loading"})";
  EXPECT_EQ(markMember(mark), loading);
  EXPECT_EQ(createIndexBody(*file, typelessDialect(), markMember(mark)),
            R"({"settings":{"index":{"number_of_replicas":0,"refresh_interval":"-1"}},)"
            R"("mappings":{"dynamic":"strict","properties":{"k":{"type":"keyword"}},"_meta":{"owner":"search",)" +
                loading + "}}}");
  EXPECT_NE(createIndexBody(*file, typedDialect(), markMember(mark)).find(R"("mappings":{"search_suggest_type":{"dynamic")"),
            std::string::npos);
  mark.checked = true;
  EXPECT_EQ(markMappingBody(*file, markMember(mark)),
            R"({"_meta":{"owner":"search","suggest_rebuild":{"run":"r1","lock":"host:/run/suggest-rebuild/lock","state":"checked"}}})");
  Result<IndexSettingsFile> none = parseIndexSettings("{}");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(createIndexBody(*none, typelessDialect(), markMember(mark)),
            R"({"settings":{"index":{"number_of_replicas":0,"refresh_interval":"-1"}},"mappings":{"_meta":{)" +
                markMember(mark) + "}}}");
  const std::string id = newRunId();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_NE(id, newRunId());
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
