// The stand-in's counting mode and its bulk replies that confirm less than
// was sent: what the benchmarks and the delivery tests rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/standin_process.h"

namespace suggest {
namespace {

const std::vector<std::string> kNdjson = {"Content-Type: application/x-ndjson"};

std::string actions(const std::vector<std::string>& ids) {
  std::string body;
  for (const std::string& id : ids) {
    body += "{\"index\":{\"_index\":\"search_suggest_index\",\"_id\":\"" + id + "\",\"_type\":\"search_suggest_type\"}}\n";
    body += "{\"keyword\":\"" + id + "\"}\n";
  }
  return body;
}

std::unique_ptr<StandinProcess> start(std::vector<std::string> args) {
  auto started = StandinProcess::start({.extraArgs = std::move(args)});
  EXPECT_TRUE(started.ok()) << started.error().text();
  return started.ok() ? std::move(started.value()) : nullptr;
}

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(StandinCountingTest, CountsDistinctIdsAndAnswersEveryAction) {
  auto node = start({"--counting"});
  ASSERT_TRUE(node);
  auto reply = httpRequest("POST", node->url() + "/_bulk", actions({"a", "b", "a"}), kNdjson);
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body.rfind("{\"took\":0,\"errors\":false,\"items\":[", 0), 0u) << reply->body;
  EXPECT_EQ(count(reply->body, "\"status\":201"), 3u) << reply->body;
  auto counted = httpRequest("GET", node->url() + "/search_suggest_index/_count");
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(counted->body, "{\"count\":2}");
}

TEST(StandinReplyShapeTest, RepliesConfirmLessThanWasStored) {
  struct Case {
    const char* control;
    const char* replyStart;  // what the reply begins with
    size_t items;            // items with a status in it
  };
  const Case cases[] = {
      {"shape=empty", "{}", 0},
      {"shape=acknowledged", "{\"acknowledged\":true}", 0},
      {"shape=cut&items=1", "{\"took\":1,\"errors\":false,\"items\":[", 1},
      {"shape=cut&items=2&errors=true", "{\"took\":1,\"errors\":true,\"items\":[", 2},
      {"shape=bare&status=404", "{\"took\":1,\"errors\":true,\"items\":[", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    auto node = start({});
    ASSERT_TRUE(node);
    ASSERT_TRUE(node->control("POST", std::string("/_standin/reply-shape?") + c.control).ok());
    auto reply = httpRequest("POST", node->url() + "/_bulk", actions({"x", "y", "z"}), kNdjson);
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_EQ(reply->body.rfind(c.replyStart, 0), 0u) << reply->body;
    EXPECT_EQ(count(reply->body, "\"status\":"), c.items) << reply->body;
    EXPECT_EQ(count(reply->body, "\"error\""), 0u) << reply->body;
    // Stored all the same, and the next request gets a true reply.
    auto stats = node->control("GET", "/_standin/stats");
    ASSERT_TRUE(stats.ok());
    EXPECT_NE(stats->find("\"docs\":3,"), std::string::npos) << *stats;
    auto next = httpRequest("POST", node->url() + "/_bulk", actions({"w"}), kNdjson);
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(count(next->body, "\"status\":201"), 1u) << next->body;
  }
}

}  // namespace
}  // namespace suggest
