// The Elasticsearch stand-in: what the other tests rely on it for.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/standin_process.h"

namespace suggest {
namespace {

const std::vector<std::string> kNdjson = {"Content-Type: application/x-ndjson"};

std::string action(std::string_view index, std::string_view type, std::string_view id) {
  return "{\"index\":{\"_index\":\"" + std::string(index) + "\",\"_type\":\"" + std::string(type) +
         "\",\"_id\":\"" + std::string(id) + "\"}}\n";
}

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override { startWith({}); }

  void startWith(const StandinOptions& options) {
    node_.reset();
    auto started = StandinProcess::start(options);
    ASSERT_TRUE(started.ok()) << started.error().text();
    node_ = std::move(started.value());
  }

  HttpReply send(std::string_view method, std::string_view path, std::string_view body = {},
                 const std::vector<std::string>& headers = {}) {
    auto reply = httpRequest(method, node_->url() + std::string(path), body, headers);
    EXPECT_TRUE(reply.ok()) << reply.error().text();
    return reply.ok() ? reply.value() : HttpReply{};
  }

  HttpReply bulk(std::string_view body) { return send("POST", "/_bulk", body, kNdjson); }

  std::string dump() {
    auto text = node_->dump();
    EXPECT_TRUE(text.ok()) << text.error().text();
    return text.ok() ? text.value() : "";
  }

  std::unique_ptr<StandinProcess> node_;
};

// Each cluster version's answers: what GET / names, and what becomes of a
// bulk request with and without "_type".
TEST_F(StandinTest, SpeaksTheDialectOfEachClusterVersion) {
  struct Case {
    const char* dialect;
    const char* number;
    bool openSearch;
    int typedStatus;     // a typed request: 200, or 400 for the whole request
    bool warns;          // a typed request gets the deprecation Warning
    int typelessStatus;  // a typeless request
    bool itemsTyped;     // reply items carry "_type"
    const char* managerRole;  // the role of a node that may be elected
  };
  const Case cases[] = {
      {"es6", "6.8.23", false, 200, false, 400, true, "master"},
      {"es7", "7.17.9", false, 200, true, 200, true, "master"},
      {"es8", "8.15.0", false, 400, false, 200, false, "master"},
      {"es9", "9.1.0", false, 400, false, 200, false, "master"},
      {"opensearch1", "1.3.19", true, 200, true, 200, true, "master"},
      {"opensearch2", "2.19.1", true, 400, false, 200, false, "cluster_manager"},
      {"opensearch3", "3.1.0", true, 400, false, 200, false, "cluster_manager"},
  };
  const std::string typeless = "{\"index\":{\"_index\":\"i\",\"_id\":\"2\"}}\n{\"k\":2}\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialect);
    startWith({.dialect = c.dialect});
    HttpReply root = send("GET", "/");
    EXPECT_NE(root.body.find(std::string("\"number\" : \"") + c.number + "\""), std::string::npos) << root.body;
    EXPECT_EQ(root.body.find("\"distribution\" : \"opensearch\"") != std::string::npos, c.openSearch);
    // The nodes report the build and roles of the same version.
    const size_t hashAt = root.body.find("\"build_hash\" : \"");
    ASSERT_NE(hashAt, std::string::npos) << root.body;
    const std::string hash = root.body.substr(hashAt + 16, root.body.find('"', hashAt + 16) - hashAt - 16);
    HttpReply nodes = send("GET", "/_nodes/http");
    EXPECT_NE(nodes.body.find("\"build_hash\":\"" + hash + "\""), std::string::npos) << hash << "\n" << nodes.body;
    EXPECT_NE(nodes.body.find(std::string("\"roles\":[") ), std::string::npos);
    EXPECT_NE(nodes.body.find(std::string("\"") + c.managerRole + "\""), std::string::npos) << nodes.body;
    if (std::string_view(c.managerRole) == "cluster_manager") EXPECT_EQ(nodes.body.find("\"master\""), std::string::npos);

    HttpReply typed = bulk(action("i", "search_suggest_type", "1") + "{\"k\":1}\n");
    EXPECT_EQ(typed.status, c.typedStatus) << typed.body;
    EXPECT_EQ(typed.headers.find("[types removal] Specifying types in bulk requests is deprecated.") !=
                  std::string::npos,
              c.warns)
        << typed.headers;
    if (c.typedStatus == 400) {
      EXPECT_NE(typed.body.find("Action/metadata line [1] contains an unknown parameter [_type]"), std::string::npos);
    }
    HttpReply plain = bulk(typeless);
    EXPECT_EQ(plain.status, c.typelessStatus) << plain.body;
    if (c.typelessStatus == 400) {
      EXPECT_NE(plain.body.find("type is missing"), std::string::npos) << plain.body;
      continue;
    }
    EXPECT_EQ(plain.body.find("\"_type\":") != std::string::npos, c.itemsTyped) << plain.body;
    EXPECT_EQ(plain.headers.find("Warning"), std::string::npos) << plain.headers;
    // A typeless write lands in the index's one type.
    const char* type = c.typedStatus == 200 ? "search_suggest_type" : "_doc";
    EXPECT_NE(dump().find(std::string("\"_type\":\"") + type + "\",\"_id\":\"2\""), std::string::npos) << dump();
  }
}

TEST_F(StandinTest, RootAnswersHeadWithTheLengthOfTheGetBody) {
  HttpReply get = send("GET", "/");
  EXPECT_EQ(get.status, 200);
  EXPECT_NE(get.body.find("\"number\" : \"6.8.23\""), std::string::npos) << get.body;
  EXPECT_NE(get.body.find("You Know, for Search"), std::string::npos);

  HttpReply head = send("HEAD", "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_NE(head.headers.find("content-length: " + std::to_string(get.body.size()) + "\r\n"), std::string::npos)
      << head.headers;

  EXPECT_EQ(send("GET", "/no/such/path/here").status, 404);
}

TEST_F(StandinTest, BulkRejectsMalformedRequestsWholeAndStoresNothing) {
  const std::string good = action("i", "t", "1") + "{\"a\":1}\n";
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::string body;
    long status;
    std::string expected;  // a piece of the reply body
  };
  const Case cases[] = {
      {"unsupported content type", {"Content-Type: text/plain"}, good, 406,
       R"({"error":"Content-Type header [text/plain] is not supported","status":406})"},
      {"no content type", {"Content-Type:"}, good, 406, R"("error":"Content-Type header is missing")"},
      {"no final newline", kNdjson, good.substr(0, good.size() - 1), 400,
       R"("type":"illegal_argument_exception","reason":"The bulk request must be terminated by a newline [\\n]")"},
      {"empty body", kNdjson, "", 400, R"("type":"parse_exception","reason":"request body is required")"},
      {"missing type", kNdjson, good + "{\"index\":{\"_index\":\"i\",\"_id\":\"2\"}}\n{}\n", 400,
       R"("type":"action_request_validation_exception","reason":"Validation Failed: 1: type is missing;")"},
      {"unknown action", kNdjson, "{\"upsert\":{\"_index\":\"i\",\"_type\":\"t\"}}\n{}\n", 400,
       "expected field [create], [delete], [index] or [update] but found [upsert]"},
      {"action line not JSON", kNdjson, "{index}\n{}\n", 400, "json_parse_exception"},
      {"source line missing", kNdjson, good + action("i", "t", "2"), 400, "source line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply reply = send("POST", "/_bulk", c.body, c.headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_NE(reply.body.find(c.expected), std::string::npos) << reply.body;
  }
  EXPECT_EQ(dump(), "");
}

TEST_F(StandinTest, BulkItemsFailOneByOneAndTheRestIsStored) {
  const std::string body = action("i", "t", "1") + "{\"a\":1}\n" +  //
                           action("i", "t", "2") + "{\"a\":}\n" +    // not JSON
                           action("i", "t", "3") + "[1,2]\n" +       // not an object
                           action("i", "u", "4") + "{\"a\":4}\n" +   // a second type
                           action("i", "t", "1") + "{\"a\":5}\n";    // overwrite
  HttpReply reply = bulk(body);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find("\"errors\":true"), std::string::npos);
  EXPECT_NE(reply.body.find(R"({"index":{"_index":"i","_type":"t","_id":"1","_version":1,"result":"created",)"
                            R"("_shards":{"total":2,"successful":1,"failed":0},"_seq_no":0,"_primary_term":1,)"
                            R"("status":201}})"),
            std::string::npos)
      << reply.body;
  EXPECT_NE(reply.body.find(R"("_id":"2","status":400,"error":{"type":"mapper_parsing_exception")"),
            std::string::npos);
  EXPECT_NE(reply.body.find(R"("_id":"3","status":400,"error":{"type":"mapper_parsing_exception")"),
            std::string::npos);
  EXPECT_NE(reply.body.find("Rejecting mapping update to [i] as the final mapping would have more than 1 type: "
                            "[t, u]"),
            std::string::npos);
  EXPECT_NE(reply.body.find(R"("_id":"1","_version":2,"result":"updated")"), std::string::npos);
  EXPECT_NE(reply.body.find(R"("status":200}}]})"), std::string::npos);

  EXPECT_EQ(dump(), "{\"_index\":\"i\",\"_type\":\"t\",\"_id\":\"1\"}\n{\"a\":5}\n");
  EXPECT_EQ(send("GET", "/i/_count").body.substr(0, 10), "{\"count\":1");
  HttpReply doc = send("GET", "/i/t/1");
  EXPECT_EQ(doc.status, 200);
  EXPECT_NE(doc.body.find(R"("found":true,"_source":{"a":5}})"), std::string::npos) << doc.body;
  EXPECT_EQ(send("GET", "/i/t/2").status, 404);

  HttpReply clean = bulk(action("i", "t", "9") + "{}\n");
  EXPECT_NE(clean.body.find("\"errors\":false"), std::string::npos) << clean.body;
}

TEST_F(StandinTest, DumpKeepsTheExactSourceBytesInIndexTypeIdOrder) {
  const std::string sources[] = {
      R"({"keyword":"gucci 包包","rank":1.5e-7,"esc":"\"\\\u00e9"})",
      "{ \"spaced\" :  [ 1 , 2 ]\t}",
      R"({})",
  };
  // Sent out of order: the dump sorts by index, then type, then id.
  const std::string body = action("b", "t", "z") + sources[0] + "\n" +  //
                           action("a", "t", "2") + sources[1] + "\n" +  //
                           action("a", "t", "10") + sources[2] + "\n";
  ASSERT_EQ(bulk(body).status, 200);
  EXPECT_EQ(dump(), "{\"_index\":\"a\",\"_type\":\"t\",\"_id\":\"10\"}\n" + sources[2] + "\n" +
                        "{\"_index\":\"a\",\"_type\":\"t\",\"_id\":\"2\"}\n" + sources[1] + "\n" +
                        "{\"_index\":\"b\",\"_type\":\"t\",\"_id\":\"z\"}\n" + sources[0] + "\n");

  auto log = node_->control("GET", "/_standin/log");
  ASSERT_TRUE(log.ok());
  EXPECT_NE(log->find(R"("items":3,"failed":0,)"), std::string::npos) << *log;
  EXPECT_NE(log->find(R"("ids":["z","2","10"])"), std::string::npos) << *log;
}

TEST_F(StandinTest, ItemStatusFaultFailsTheFirstItemsOfTheNextRequests) {
  ASSERT_TRUE(node_->control("POST", "/_standin/item-status?status=429&requests=1&items=2").ok());
  const std::string body = action("i", "t", "1") + "{}\n" + action("i", "t", "2") + "{}\n" +
                           action("i", "t", "3") + "{}\n";
  HttpReply first = bulk(body);
  EXPECT_EQ(first.status, 200);
  EXPECT_NE(first.body.find("\"errors\":true"), std::string::npos);
  EXPECT_NE(first.body.find(R"("_id":"1","status":429,"error":{"type":"es_rejected_execution_exception",)"
                            R"("reason":"rejected execution of )"),
            std::string::npos)
      << first.body;
  EXPECT_NE(first.body.find(R"("_id":"2","status":429)"), std::string::npos);
  EXPECT_NE(first.body.find(R"("_id":"3","_version":1,"result":"created")"), std::string::npos);
  EXPECT_EQ(dump(), "{\"_index\":\"i\",\"_type\":\"t\",\"_id\":\"3\"}\n{}\n");

  // The fault covered one request only.
  EXPECT_NE(bulk(body).body.find("\"errors\":false"), std::string::npos);

  struct Case {
    int status;
    const char* type;
  };
  for (Case c : {Case{400, "mapper_parsing_exception"}, Case{503, "unavailable_shards_exception"}}) {
    ASSERT_TRUE(node_->control("POST", "/_standin/item-status?status=" + std::to_string(c.status)).ok());
    HttpReply reply = bulk(body);
    EXPECT_NE(reply.body.find("\"_id\":\"3\",\"status\":" + std::to_string(c.status) + ",\"error\":{\"type\":\"" +
                              c.type + "\""),
              std::string::npos)
        << reply.body;
  }
}

TEST_F(StandinTest, RequestFaultsHitTheNextRequestsButNotTheControls) {
  ASSERT_TRUE(node_->control("POST", "/_standin/request-status?status=503&requests=2").ok());
  EXPECT_EQ(send("HEAD", "/").status, 503);
  ASSERT_TRUE(node_->control("GET", "/_standin/stats").ok());  // controls do not use up the fault
  HttpReply second = bulk(action("i", "t", "1") + "{}\n");
  EXPECT_EQ(second.status, 503);
  EXPECT_NE(second.body.find(R"("status":503})"), std::string::npos) << second.body;
  EXPECT_EQ(send("GET", "/").status, 200);

  ASSERT_TRUE(node_->control("POST", "/_standin/request-status?status=502&requests=1&body=empty").ok());
  HttpReply empty = send("GET", "/");
  EXPECT_EQ(empty.status, 502);
  EXPECT_EQ(empty.body, "");

  ASSERT_TRUE(node_->control("POST", "/_standin/close?requests=1").ok());
  auto closed = httpRequest("GET", node_->url() + "/");
  EXPECT_FALSE(closed.ok());
  EXPECT_EQ(send("GET", "/").status, 200);

  ASSERT_TRUE(node_->control("POST", "/_standin/delay?ms=300&requests=1").ok());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(send("HEAD", "/").status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  EXPECT_EQ(dump(), "");  // the failed bulk request stored nothing
  auto stats = node_->control("GET", "/_standin/stats");
  ASSERT_TRUE(stats.ok());
  EXPECT_NE(stats->find(R"("requests":7,)"), std::string::npos) << *stats;
  EXPECT_NE(stats->find(R"("HEAD /":2)"), std::string::npos) << *stats;
}

TEST_F(StandinTest, CredentialsAreRequiredWhenConfigured) {
  StandinOptions options;
  options.auth = "elastic:s3cret";
  startWith(options);
  HttpReply refused = send("HEAD", "/");
  EXPECT_EQ(refused.status, 401);
  EXPECT_NE(refused.headers.find("WWW-Authenticate: Basic realm=\"security\" charset=\"UTF-8\"\r\n"),
            std::string::npos)
      << refused.headers;
  HttpReply get = send("GET", "/");
  EXPECT_NE(get.body.find(R"("type":"security_exception","reason":"missing authentication token for REST )"
                          R"(request [/]")"),
            std::string::npos)
      << get.body;
  EXPECT_EQ(httpRequest("GET", "http://elastic:wrong@" + node_->address() + "/")->status, 401);
  EXPECT_EQ(httpRequest("GET", "http://elastic:s3cret@" + node_->address() + "/")->status, 200);
  EXPECT_TRUE(node_->control("GET", "/_standin/stats").ok());
}

TEST_F(StandinTest, GoesDownAndComesBackOnTheSamePort) {
  ASSERT_EQ(bulk(action("i", "t", "1") + "{}\n").status, 200);
  ASSERT_TRUE(node_->down().ok());
  auto refused = httpRequest("GET", node_->url() + "/");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ErrorKind::kTransport);
  ASSERT_TRUE(node_->up().ok());
  EXPECT_EQ(send("GET", "/").status, 200);

  // Through the control API, for a while; new connections are refused as soon
  // as the reply has come.
  const auto downAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(node_->control("POST", "/_standin/down?seconds=0.5").ok());
  EXPECT_FALSE(httpRequest("GET", node_->url() + "/").ok());
  const auto end = downAt + std::chrono::seconds(10);
  while (!httpRequest("GET", node_->url() + "/").ok() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(std::chrono::steady_clock::now() - downAt, std::chrono::milliseconds(500));
  EXPECT_EQ(send("GET", "/").status, 200);
  EXPECT_EQ(dump(), "{\"_index\":\"i\",\"_type\":\"t\",\"_id\":\"1\"}\n{}\n");
}

TEST_F(StandinTest, NodesInfoReportsThePublishAddressAndPeers) {
  StandinOptions options;
  options.nodeId = "node2";
  auto second = StandinProcess::start(options);
  options.nodeId = "node3";
  options.publishAddress = "search-3/127.0.0.1:1";
  auto third = StandinProcess::start(options);
  ASSERT_TRUE(second.ok() && third.ok());
  options.nodeId = "node1";
  options.publishAddress = "inet[/127.0.0.1:9201]";
  options.peers = {{"node2", (*second)->address()}, {"node3", "search-3/127.0.0.1:1"}};
  options.clusterName = "shop";
  startWith(options);
  HttpReply nodes = send("GET", "/_nodes/http");
  ASSERT_EQ(nodes.status, 200);
  EXPECT_NE(nodes.body.find(R"({"_nodes":{"total":3,"successful":3,"failed":0},"cluster_name":"shop",)"),
            std::string::npos)
      << nodes.body;
  EXPECT_NE(nodes.body.find(R"("publish_address":"inet[/127.0.0.1:9201]")"), std::string::npos);
  EXPECT_NE(nodes.body.find(R"("node2":{"name":"node2")"), std::string::npos);
  EXPECT_NE(nodes.body.find("\"publish_address\":\"" + (*second)->address() + "\""), std::string::npos);
  EXPECT_NE(nodes.body.find(R"("host":"search-3","ip":"127.0.0.1")"), std::string::npos);

  HttpReply own = httpRequest("GET", (*third)->url() + "/_nodes/http").value();
  EXPECT_NE(own.body.find(R"({"_nodes":{"total":1,)"), std::string::npos);
  EXPECT_NE(own.body.find(R"("node3":{)"), std::string::npos);
  EXPECT_NE(own.body.find(R"("publish_address":"search-3/127.0.0.1:1")"), std::string::npos);
}

// The HTTP framing that libcurl does not show: "Expect: 100-continue",
// chunked bodies, pipelined requests on one connection, oversized bodies.
std::string hex(size_t n) {
  char text[20];
  snprintf(text, sizeof text, "%zx", n);
  return text;
}

class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval timeout{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~RawConnection() { close(fd_); }
  bool connected() const { return connected_; }
  void write(std::string_view text) { ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size())); }
  // Reads until `marker` has arrived (or the peer closes); returns all read.
  std::string readUntil(std::string_view marker) {
    char buffer[4096];
    while (received_.find(marker) == std::string::npos) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received_.append(buffer, static_cast<size_t>(n));
    }
    return received_;
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string received_;
};

TEST_F(StandinTest, HttpFramingOfLargeChunkedAndPipelinedRequests) {
  const std::string body = action("i", "t", "1") + "{\"a\":1}\n";
  {
    RawConnection connection(node_->port());
    ASSERT_TRUE(connection.connected());
    connection.write("POST /_bulk HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-ndjson\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(connection.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    // The body, then two pipelined requests: one chunked, one plain.
    connection.write(body + "POST /_bulk HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-ndjson\r\n"
                            "Transfer-Encoding: chunked\r\n\r\n" +
                     "5\r\n" + body.substr(0, 5) + "\r\n" + hex(body.size() - 5) + "\r\n" +
                     body.substr(5) + "\r\n0\r\n\r\nGET /_nope HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string all = connection.readUntil("HTTP/1.1 404");
    EXPECT_NE(all.find("\"result\":\"created\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"_version\":2,\"result\":\"updated\""), std::string::npos) << all;
  }
  {
    RawConnection connection(node_->port());
    connection.write("POST /_bulk HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-ndjson\r\n"
                     "Content-Length: 104857601\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(connection.readUntil("\r\n\r\n").substr(0, 12), "HTTP/1.1 417");
  }
  {
    RawConnection connection(node_->port());
    connection.write("POST /_bulk HTTP/1.1\r\nHost: x\r\nContent-Length: 104857601\r\n\r\n");
    EXPECT_EQ(connection.readUntil("\r\n\r\n").substr(0, 12), "HTTP/1.1 413");
  }
}

}  // namespace
}  // namespace suggest
