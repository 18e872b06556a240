// Telling the cluster apart from its GET / body, and the choice of the
// action line form with SUGGEST_ES_MAPPING_TYPE.
#include "index/cluster_dialect.h"

#include <gtest/gtest.h>

#include <string>

#include "index/es_client.h"
#include "tests/support/standin_process.h"

namespace suggest {
namespace {

using Product = ClusterDialect::Product;

std::string root(const std::string& version) {
  return "{\n  \"name\" : \"n1\",\n  \"cluster_name\" : \"c\",\n  \"version\" : {" + version +
         "},\n  \"tagline\" : \"x\"\n}\n";
}

TEST(ClusterDialectTest, ReadsProductAndVersionAndWritesTypesOnlyFor6x) {
  struct Case {
    std::string body;
    Product product;
    int major;
    const char* type;  // the mapping type the rule gives
  };
  const Case cases[] = {
      {root("\"number\":\"6.8.23\",\"build_flavor\":\"default\""), Product::kElasticsearch, 6, "search_suggest_type"},
      {root("\"number\":\"5.6.16\""), Product::kElasticsearch, 5, "search_suggest_type"},
      {root("\"number\":\"7.17.9\",\"build_flavor\":\"default\""), Product::kElasticsearch, 7, ""},
      {root("\"number\":\"8.15.0\""), Product::kElasticsearch, 8, ""},
      {root("\"number\":\"9.1.0-SNAPSHOT\""), Product::kElasticsearch, 9, ""},
      // OpenSearch names itself; its 1.x once reported 7.10.2 as the number.
      {root("\"distribution\":\"opensearch\",\"number\":\"1.3.19\""), Product::kOpenSearch, 1, ""},
      {root("\"distribution\":\"opensearch\",\"number\":\"7.10.2\""), Product::kOpenSearch, 7, ""},
      {root("\"number\":\"2.19.1\",\"distribution\":\"opensearch\""), Product::kOpenSearch, 2, ""},
      {root("\"distribution\":\"opensearch\",\"number\":\"3.1.0\""), Product::kOpenSearch, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto dialect = decodeClusterDialect(c.body);
    ASSERT_TRUE(dialect.ok()) << dialect.error().text();
    EXPECT_EQ(dialect->product, c.product);
    EXPECT_EQ(dialect->major, c.major);
    EXPECT_EQ(dialect->mappingType, c.type);
  }
}

TEST(ClusterDialectTest, RefusesBodiesThatAreNotTheRootDocument) {
  const std::string bodies[] = {
      "",
      "<html>proxy</html>",
      "{}",
      "{\"version\":\"8.15.0\"}",
      root("\"number\":8"),
      root("\"number\":\"eight\""),
      root("\"number\":\"8x.1\""),
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    auto dialect = decodeClusterDialect(body);
    ASSERT_FALSE(dialect.ok());
    EXPECT_EQ(dialect.error().kind(), ErrorKind::kParse);
    EXPECT_EQ(dialect.error().text().rfind("decode cluster root: ", 0), 0u) << dialect.error().text();
  }
}

TEST(ClusterDialectTest, TheSettingOverridesTheDetectionAndOneLineSaysWhat) {
  const Result<ClusterDialect> es8 = decodeClusterDialect(root("\"number\":\"8.15.0\""));
  const Result<ClusterDialect> es6 = decodeClusterDialect(root("\"number\":\"6.8.23\""));
  const Result<ClusterDialect> failed = Error("elastic: Error 503 (Service Unavailable)", ErrorKind::kServer);
  struct Case {
    const Result<ClusterDialect>* detected;
    const char* setting;
    const char* type;
    const char* line;
  };
  const Case cases[] = {
      {&es8, "auto", "", "cluster: Elasticsearch 8.15.0, documents written without a mapping type"},
      {&es8, "", "", "cluster: Elasticsearch 8.15.0, documents written without a mapping type"},
      {&es6, "auto", "search_suggest_type",
       "cluster: Elasticsearch 6.8.23, documents written with the mapping type search_suggest_type"},
      {&es6, "none", "",
       "cluster: Elasticsearch 6.8.23, documents written without a mapping type as SUGGEST_ES_MAPPING_TYPE sets it"},
      {&es8, "_doc", "_doc",
       "cluster: Elasticsearch 8.15.0, documents written with the mapping type _doc as SUGGEST_ES_MAPPING_TYPE sets it"},
      {&failed, "auto", "search_suggest_type",
       "cluster: the version could not be read (elastic: Error 503 (Service Unavailable)), documents written "
       "with the mapping type search_suggest_type"},
      {&failed, "none", "",
       "cluster: the version could not be read (elastic: Error 503 (Service Unavailable)), documents written "
       "without a mapping type as SUGGEST_ES_MAPPING_TYPE sets it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DialectChoice choice = chooseClusterDialect(*c.detected, c.setting);
    EXPECT_EQ(choice.dialect.mappingType, c.type);
    EXPECT_EQ(choice.logLine, c.line);
  }
  // The product and version stay what was found, whatever the setting.
  EXPECT_EQ(chooseClusterDialect(es8, "mytype").dialect.major, 8);
}

// GET / through the connection: the node's dialect, or the reason it could
// not be read.
TEST(ClusterDialectTest, ReadsTheDialectFromTheNode) {
  auto standin = StandinProcess::start({.dialect = "opensearch3"});
  ASSERT_TRUE(standin.ok()) << standin.error().text();
  auto client = EsClient::connect({(*standin)->url()});
  ASSERT_TRUE(client.ok()) << client.error().text();
  auto dialect = readClusterDialect(**client);
  ASSERT_TRUE(dialect.ok()) << dialect.error().text();
  EXPECT_EQ(dialect->product, Product::kOpenSearch);
  EXPECT_EQ(dialect->version, "3.1.0");
  EXPECT_FALSE(dialect->typed());

  ASSERT_TRUE((*standin)->control("POST", "/_standin/request-status?status=503&requests=1").ok());
  auto failed = readClusterDialect(**client);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text().rfind("elastic: Error 503 (Service Unavailable)", 0), 0u) << failed.error().text();
}

}  // namespace
}  // namespace suggest
