// The connection against stand-in nodes: start-up failures and their reasons, discovery,
// rotation over live nodes, dead nodes and their revival, server errors.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include <simdjson.h>

#include "index/es_client.h"
#include "index/es_errors.h"
#include "index/gzip_body.h"
#include "tests/support/no_thread_room.h"
#include "tests/support/standin_process.h"
#include "tests/support/test_certificates.h"

namespace suggest {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

StandinOptions requiringAuth(std::string auth) {
  StandinOptions o;
  o.auth = std::move(auth);
  return o;
}

StandinOptions publishing(std::string address) {
  StandinOptions o;
  o.publishAddress = std::move(address);
  return o;
}

StandinOptions node(std::string id, std::vector<std::pair<std::string, std::string>> peers = {}) {
  StandinOptions o;
  o.nodeId = std::move(id);
  o.peers = std::move(peers);
  return o;
}

std::unique_ptr<StandinProcess> startStandin(const StandinOptions& options = {}) {
  auto standin = StandinProcess::start(options);
  if (!standin.ok()) ADD_FAILURE() << standin.error().text();
  return standin.ok() ? std::move(standin.value()) : nullptr;
}

// Short start-up waits for the failures that would otherwise take 5 s each.
EsClientOptions quickOptions() {
  EsClientOptions o;
  o.startupDeadline = milliseconds(1000);
  o.probePause = milliseconds(200);
  return o;
}

// The "name" of the node that answered GET /.
std::string answeringNode(EsClient& client) {
  auto reply = client.sendRequest("GET", "/", {}, EsBody::none(), "");
  if (!reply.ok()) return "error: " + reply.error().text();
  simdjson::dom::parser parser;
  std::string_view name;
  if (parser.parse(reply->body).at_key("name").get_string().get(name) != simdjson::SUCCESS) return "undecodable";
  return std::string(name);
}

// How many requests for "METHOD /path" the stand-in has answered; -1 when
// its counters cannot be read.
int64_t pathCount(StandinProcess& standin, const std::string& path) {
  auto stats = standin.control("GET", "/_standin/stats");
  if (!stats.ok()) return -1;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(*stats).get(doc) != simdjson::SUCCESS) return -1;
  int64_t n = 0;
  return doc["paths"][path].get_int64().get(n) == simdjson::SUCCESS ? n : 0;
}

TEST(EsClientConnectTest, RefusedPortFailsAfterFiveSeconds) {
  RefusingPort refusing;
  const int port = refusing.port();
  ASSERT_NE(port, 0);
  const auto start = Clock::now();
  auto client = EsClient::connect({"http://127.0.0.1:" + std::to_string(port)});
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(client.ok());
  EXPECT_TRUE(isNoNode(client.error()));
  const std::string& text = client.error().text();
  EXPECT_EQ(text.rfind("health check timeout: Head \"http://127.0.0.1:" + std::to_string(port) + "\": ", 0), 0u)
      << text;
  EXPECT_TRUE(text.ends_with(": no Elasticsearch node available")) << text;
  EXPECT_GT(elapsed, milliseconds(5000));
  EXPECT_LT(elapsed, milliseconds(11000));
}

TEST(EsClientConnectTest, FailuresWithoutAUsableNode) {
  auto secured = startStandin(requiringAuth("elastic:changeme"));
  RefusingPort refusing;
  StandinOptions lost = publishing(refusing.address());
  lost.nodeId = "lost-node";
  auto unreachable = startStandin(lost);
  ASSERT_TRUE(secured && unreachable);
  struct Case {
    std::string url;
    std::string text;  // the whole text, or its start when tail is set
    const char* tail;  // the end of the text after the transport's own words
  } cases[] = {
      // 401 on the probe is not healthy, and records no failure.
      {secured->url(), "health check timeout: no Elasticsearch node available", nullptr},
      {"ftp://" + secured->address(), "health check timeout: no Elasticsearch node available", nullptr},
      // Discovery succeeds, but the published address does not answer: the
      // error names the node, its reason, and what may be wrong.
      {unreachable->url(),
       "no active connection found: lost-node at http://" + refusing.address() + " (Head \"http://" +
           refusing.address() + "\": ",
       "Couldn't connect to server); the nodes that discovery found do not answer where a configured URL does "
       "(SUGGEST_ES_DISCOVERY=off uses the configured URLs alone): no Elasticsearch node available"},
      // Nothing answers; the credentials of the URL stay out of the text.
      {"http://elastic:hunter2@" + refusing.address(), "health check timeout: Head \"http://" + refusing.address() + "\": ",
       ": Couldn't connect to server: no Elasticsearch node available"},
  };
  for (const Case& c : cases) {
    const auto start = Clock::now();
    auto client = EsClient::connect({c.url}, quickOptions());
    ASSERT_FALSE(client.ok()) << c.url;
    const std::string& text = client.error().text();
    if (c.tail == nullptr) {
      EXPECT_EQ(text, c.text) << c.url;
    } else {
      EXPECT_TRUE(text.starts_with(c.text) && text.ends_with(c.tail)) << c.url << ": " << text;
    }
    for (const char* secret : {"hunter2", "changeme"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_TRUE(isNoNode(client.error()));
    EXPECT_LT(Clock::now() - start, milliseconds(7000)) << c.url;  // the start-up deadline is 1 s
  }
}

// A plain http server as most are: whatever arrives that is not HTTP, it
// answers with a 400 and closes. Serves from its own thread until destroyed.
class PlainHttpServer {
 public:
  PlainHttpServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;  // the listening socket was shut down
        char buffer[4096];
        if (read(client, buffer, sizeof buffer) > 0) {
          constexpr std::string_view kReply =
              "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          (void)!write(client, kReply.data(), kReply.size());
        }
        close(client);
      }
    });
  }
  ~PlainHttpServer() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  PlainHttpServer(const PlainHttpServer&) = delete;
  PlainHttpServer& operator=(const PlainHttpServer&) = delete;

  int port() const { return port_; }  // 0 when it could not listen

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// What no second attempt can change ends the start-up check at once, with
// its own reason instead of "health check timeout": a certificate that does
// not verify, a server without TLS behind an https URL, credentials refused.
TEST(EsClientConnectTest, AnswersThatWillNotChangeEndTheStartUpAtOnceWithTheirReason) {
  std::string dir = (std::filesystem::temp_directory_path() / "es-client-tls-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  auto certificates = testing::makeTestCertificates(dir);
  ASSERT_TRUE(certificates) << certificates.error().text();
  auto tls = [&](const std::string& cert, const std::string& key, std::vector<std::string> more = {}) {
    StandinOptions o;
    o.extraArgs = {"--tls-cert", cert, "--tls-key", key};
    o.extraArgs.insert(o.extraArgs.end(), more.begin(), more.end());
    return startStandin(o);
  };
  auto otherCa = tls(certificates->otherCertFile, certificates->otherKeyFile);
  auto otherHost = tls(certificates->wrongHostCertFile, certificates->wrongHostKeyFile);
  auto secured = startStandin(requiringAuth("elastic:changeme"));
  auto keyed = tls(certificates->certFile, certificates->keyFile, {"--api-key", "aWQ6a2V5"});
  PlainHttpServer plain;
  ASSERT_TRUE(otherCa && otherHost && secured && keyed);
  ASSERT_NE(plain.port(), 0);
  const std::string plainHttps = "https://127.0.0.1:" + std::to_string(plain.port());
  auto https = [](const StandinProcess& s) { return "https://" + s.address(); };

  struct Case {
    std::string url;
    const char* apiKey;
    std::string head;  // the start of the text
    const char* part;  // a part of its rest, in curl's or the server's words
    ErrorKind kind;
  } cases[] = {
      {https(*otherCa), "", "elastic: " + https(*otherCa) + ": the certificate does not verify: ",
       "SSL certificate problem", ErrorKind::kTransport},
      {https(*otherHost), "", "elastic: " + https(*otherHost) + ": the certificate does not verify: ",
       "target host name '127.0.0.1'", ErrorKind::kTransport},
      {plainHttps, "",
       "elastic: " + plainHttps + ": the server does not speak TLS (plain http behind an https:// URL?): ",
       "wrong version number", ErrorKind::kTransport},
      {"http://elastic:wrong-pw@" + secured->address(), "",
       "elastic: " + secured->url() + ": the credentials were refused: Error 401 (Unauthorized): ",
       "unable to authenticate user [elastic] for REST request [/] [type=security_exception]", ErrorKind::kServer},
      {https(*keyed), "bm90LXRoZS1rZXk=",
       "elastic: " + https(*keyed) + ": the credentials were refused: Error 401 (Unauthorized): ",
       "unable to authenticate with provided credentials", ErrorKind::kServer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EsClientOptions o;
    o.startupDeadline = milliseconds(10000);  // far longer than any of these takes
    o.http.caFile = certificates->caFile;
    o.http.apiKey = c.apiKey;
    const auto start = Clock::now();
    auto client = EsClient::connect({c.url}, o);
    const auto elapsed = Clock::now() - start;
    ASSERT_FALSE(client.ok());
    const std::string& text = client.error().text();
    EXPECT_TRUE(text.starts_with(c.head)) << text;
    EXPECT_NE(text.find(c.part, c.head.size()), std::string::npos) << text;
    EXPECT_EQ(client.error().kind(), c.kind) << text;
    EXPECT_EQ(text.find("wrong-pw"), std::string::npos) << text;
    EXPECT_LT(elapsed, o.startupDeadline / 2) << "the whole deadline was waited out";
  }
  std::filesystem::remove_all(dir);
}

// The connection needs three threads: the idle connection timer, then the
// two timers of the node list. Whichever cannot start fails the connect with
// its name, and the threads already started are stopped again.
TEST(EsClientConnectTest, ThreadsThatCannotStartFailTheConnect) {
#if defined(SUGGEST_NO_ADDRESS_SPACE_CAP)
  GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a child of its own, with no other thread
  const char* const expected[] = {"the idle connection timer", "the node discovery timer", "the health check timer"};
  for (int room = 0; room < 3; ++room) {
    SCOPED_TRACE(expected[room]);
    EXPECT_EXIT(
        {
          auto standin = StandinProcess::start();
          if (!standin.ok()) std::_Exit(3);
          EsClientOptions o;
          o.startupDeadline = milliseconds(2000);
          testing::leaveRoomForThreads(room);
          std::string outcome;
          {
            auto client = EsClient::connect({standin.value()->url()}, o);
            outcome = client.ok() ? "connected" : client.error().text();
          }
          std::fprintf(stderr, "outcome: %s\n", outcome.c_str());
          std::_Exit(outcome == "connected" ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), std::string("outcome: starting ") + expected[room] + ": ");
  }
}

TEST(EsClientConnectTest, DiscoveryWithoutAnyNodeUrlRunsIntoTheDeadline) {
  auto portless = startStandin(publishing("127.0.0.1"));
  ASSERT_TRUE(portless);
  const EsClientOptions o = quickOptions();
  const auto start = Clock::now();
  auto client = EsClient::connect({portless->url()}, o);
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().kind(), ErrorKind::kDeadline) << client.error().text();
  // Its one answer came at once and named no usable node: discovery waited
  // out its deadline, without asking again.
  EXPECT_GE(elapsed, o.startupDeadline);
  EXPECT_LT(elapsed, o.startupDeadline + milliseconds(1500));
  EXPECT_EQ(pathCount(*portless, "GET /_nodes/http"), 1);
}

TEST(EsClientConnectTest, CanonicalUrlCredentialsAndPublishForms) {
  auto secured = startStandin(requiringAuth("elastic:s3cret pw"));
  ASSERT_TRUE(secured);
  // Trailing slashes, query and fragment dropped; the password is percent-encoded.
  auto client = EsClient::connect({"http://elastic:s3cret%20pw@" + secured->address() + "//?pretty=true#frag"},
                                  quickOptions());
  ASSERT_TRUE(client.ok()) << client.error().text();
  auto nodes = client.value()->nodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].url, secured->url());
  EXPECT_TRUE(client.value()->sendRequest("GET", "/", {}, EsBody::none(), "").ok());

  // The old bracketed form names the address inside the brackets.
  auto inet = startStandin(publishing("inet[/" + secured->address() + "]"));
  ASSERT_TRUE(inet);
  auto viaInet = EsClient::connect({"http://elastic:s3cret%20pw@" + inet->address()}, quickOptions());
  ASSERT_TRUE(viaInet.ok()) << viaInet.error().text();
  ASSERT_EQ(viaInet.value()->nodes().size(), 1u);
  EXPECT_EQ(viaInet.value()->nodes()[0].url, secured->url());
}

class EsClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    b_ = startStandin(node("node-b"));
    c_ = startStandin(node("node-c"));
    ASSERT_TRUE(b_ && c_);
    a_ = startStandin(node("node-a", {{"node-b", "b.local/" + b_->address()}, {"node-c", c_->address()}}));
    ASSERT_TRUE(a_);
    auto client = EsClient::connect({a_->url()}, quickOptions());
    ASSERT_TRUE(client.ok()) << client.error().text();
    client_ = client.value();
    ASSERT_EQ(client_->nodes().size(), 3u);
  }

  // The nodes that answer the next n requests.
  std::vector<std::string> answers(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(answeringNode(*client_));
    return out;
  }

  std::unique_ptr<StandinProcess> a_, b_, c_;
  std::shared_ptr<EsClient> client_;
};

TEST_F(EsClusterTest, RequestsGoToTheLiveNodesInTurn) {
  auto first = answers(6);
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(first[i], first[i + 3]);

  // A stopped node fails one request and is then skipped.
  ASSERT_TRUE(c_->down().ok());
  std::string deadName;
  int failures = 0;
  for (int i = 0; i < 3; ++i) {
    auto reply = client_->sendRequest("GET", "/", {}, EsBody::none(), "");
    if (!reply.ok()) {
      ++failures;
      EXPECT_TRUE(isTransportFailure(reply.error())) << reply.error().text();
    }
  }
  EXPECT_EQ(failures, 1);
  auto nodes = client_->nodes();
  int dead = 0;
  for (const NodeState& n : nodes) dead += n.dead ? 1 : 0;
  EXPECT_EQ(dead, 1);
  auto live = answers(4);
  EXPECT_EQ(std::set<std::string>(live.begin(), live.end()).size(), 2u);
  for (const std::string& name : live) EXPECT_EQ(name.find("error"), std::string::npos) << name;

  // A health check revives it.
  ASSERT_TRUE(c_->up().ok());
  client_->checkNodes(milliseconds(1000), false);
  EXPECT_TRUE(client_->anyNodeAlive().ok());
  auto revived = answers(3);
  EXPECT_EQ(std::set<std::string>(revived.begin(), revived.end()).size(), 3u);
}

TEST_F(EsClusterTest, EveryNodeDeadFailsAtOnceAfterOneCheck) {
  for (auto* s : {a_.get(), b_.get(), c_.get()}) ASSERT_TRUE(s->down().ok());
  client_->checkNodes(milliseconds(500), true);
  auto alive = client_->anyNodeAlive();
  ASSERT_FALSE(alive.ok());
  // Each node, with why its check failed.
  const std::string& text = alive.error().text();
  EXPECT_TRUE(text.starts_with("no active connection found: ")) << text;
  EXPECT_TRUE(text.ends_with("Couldn't connect to server): no Elasticsearch node available")) << text;
  for (auto* s : {a_.get(), b_.get(), c_.get()}) {
    EXPECT_NE(text.find(" at " + s->url() + " (Head \"" + s->url() + "\": "), std::string::npos) << text;
  }

  for (auto* s : {a_.get(), b_.get(), c_.get()}) ASSERT_TRUE(s->up().ok());
  auto reply = client_->sendRequest("POST", "/_bulk", {}, EsBody::text("{}\n"), "application/x-ndjson");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text(), "no available connection: no Elasticsearch node available");
  // That call's check found the nodes back.
  EXPECT_TRUE(client_->anyNodeAlive().ok());
  EXPECT_EQ(answeringNode(*client_).find("error"), std::string::npos);
}

TEST_F(EsClusterTest, ServerErrorsLeaveTheNodeAlive) {
  for (auto* s : {a_.get(), b_.get(), c_.get()}) {
    ASSERT_TRUE(s->control("POST", "/_standin/request-status?status=400&requests=1").ok());
  }
  auto bad = client_->sendRequest("GET", "/", {}, EsBody::none(), "");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), ErrorKind::kServer);
  const std::string& text = bad.error().text();
  EXPECT_EQ(text.rfind("elastic: Error 400 (Bad Request): ", 0), 0u) << text;
  EXPECT_NE(text.find(" [type="), std::string::npos) << text;

  for (auto* s : {a_.get(), b_.get(), c_.get()}) {
    ASSERT_TRUE(s->control("POST", "/_standin/reset").ok());
    ASSERT_TRUE(s->control("POST", "/_standin/request-status?status=503&requests=1&body=empty").ok());
  }
  auto unavailable = client_->sendRequest("GET", "/", {}, EsBody::none(), "");
  ASSERT_FALSE(unavailable.ok());
  EXPECT_EQ(unavailable.error().text(), "elastic: Error 503 (Service Unavailable)");
  for (const NodeState& n : client_->nodes()) EXPECT_FALSE(n.dead) << n.url;
}

// The status line and headers arrive, then the connection closes halfway
// through the announced body.
TEST_F(EsClusterTest, RepliesWhoseBodyBreaksOff) {
  const struct {
    int status;
    ErrorKind kind;
    std::string text;  // the whole text, or its beginning for the read error
  } cases[] = {
      {503, ErrorKind::kServer, "elastic: Error 503 (Service Unavailable)"},
      {429, ErrorKind::kServer, "elastic: Error 429 (Too Many Requests)"},
      {200, ErrorKind::kIo, "Get \"http://127.0.0.1:"},
  };
  for (const auto& c : cases) {
    for (auto* s : {a_.get(), b_.get(), c_.get()}) {
      ASSERT_TRUE(s->control("POST", "/_standin/request-status?status=" + std::to_string(c.status) +
                                         "&requests=1&body=cut")
                      .ok());
    }
    auto reply = client_->sendRequest("GET", "/", {}, EsBody::none(), "");
    ASSERT_FALSE(reply.ok()) << c.status;
    EXPECT_EQ(reply.error().kind(), c.kind) << reply.error().text();
    if (c.kind == ErrorKind::kServer) {
      EXPECT_EQ(reply.error().text(), c.text);
    } else {
      EXPECT_EQ(reply.error().text().rfind(c.text, 0), 0u) << reply.error().text();
      EXPECT_NE(reply.error().text().find("reading the reply body"), std::string::npos) << reply.error().text();
    }
    for (const NodeState& n : client_->nodes()) EXPECT_FALSE(n.dead) << c.status << " " << n.url;
    for (auto* s : {a_.get(), b_.get(), c_.get()}) ASSERT_TRUE(s->control("POST", "/_standin/reset").ok());
  }
  EXPECT_EQ(answeringNode(*client_).find("error"), std::string::npos);
}

TEST_F(EsClusterTest, QueryParamsAndJsonBodies) {
  auto count = client_->sendRequest("GET", "/_search", {{"q", {"keyword:a b"}}, {"size", {"0"}}},
                                    EsBody::json(R"({"query":{"match_all":{}}})"), "");
  if (!count.ok()) {
    EXPECT_EQ(count.error().kind(), ErrorKind::kServer) << count.error().text();
  }
  bool seen = false;
  for (auto* s : {a_.get(), b_.get(), c_.get()}) {
    auto stats = s->control("GET", "/_standin/stats");
    ASSERT_TRUE(stats.ok());
    seen = seen || stats->find("GET /_search") != std::string::npos;
  }
  EXPECT_TRUE(seen);
  auto malformed = client_->sendRequest("GET", "no-slash", {}, EsBody::none(), "");
  EXPECT_FALSE(malformed.ok());
  for (const NodeState& n : client_->nodes()) EXPECT_FALSE(n.dead) << n.url;
}

TEST(EsClientTimersTest, PeriodicDiscoveryKeepsKnownNodesAndTheirState) {
  auto b = startStandin(node("node-b"));
  ASSERT_TRUE(b);
  auto a = startStandin(node("node-a", {{"node-b", b->address()}}));
  ASSERT_TRUE(a);
  EsClientOptions o = quickOptions();
  o.discoveryInterval = milliseconds(150);
  auto client = EsClient::connect({a->url()}, o);
  ASSERT_TRUE(client.ok()) << client.error().text();
  ASSERT_TRUE(b->down().ok());
  client.value()->checkNodes(milliseconds(500), true);
  // Two discoveries answered by node-a since node-b was found dead; the
  // timer starts the second only when the first is done.
  const int64_t before = pathCount(*a, "GET /_nodes/http");
  ASSERT_GE(before, 1);
  const auto end = Clock::now() + milliseconds(10000);
  while (pathCount(*a, "GET /_nodes/http") < before + 2 && Clock::now() < end) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_GE(pathCount(*a, "GET /_nodes/http"), before + 2) << "no periodic discovery ran";
  std::map<std::string, bool> dead;
  for (const NodeState& n : client.value()->nodes()) dead[n.id] = n.dead;
  EXPECT_EQ(dead, (std::map<std::string, bool>{{"node-a", false}, {"node-b", true}}));
}

TEST(EsClientTimersTest, PeriodicHealthChecksMarkAndReviveNodes) {
  auto standin = startStandin();
  ASSERT_TRUE(standin);
  EsClientOptions o = quickOptions();
  o.healthCheckInterval = milliseconds(100);
  o.healthCheckDeadline = milliseconds(200);
  auto client = EsClient::connect({standin->url()}, o);
  ASSERT_TRUE(client.ok()) << client.error().text();
  auto waitUntil = [&](bool alive) {
    const auto end = Clock::now() + milliseconds(3000);
    while (Clock::now() < end && client.value()->anyNodeAlive().ok() != alive) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    return client.value()->anyNodeAlive().ok() == alive;
  };
  ASSERT_TRUE(standin->down().ok());
  EXPECT_TRUE(waitUntil(false));
  ASSERT_TRUE(standin->up().ok());
  EXPECT_TRUE(waitUntil(true));
}

HttpRequest headRequest(const std::string& url) {
  HttpRequest head;
  head.method = "HEAD";
  head.url = url;
  return head;
}

// A body in pieces goes out whole, and goes out whole again when libcurl
// must send it once more: a reused connection closed without a reply makes
// it rewind the pieces and retry on a fresh one.
TEST(HttpTransportTest, ABodyInPiecesIsSentAgainWholeAfterARewind) {
  auto standin = startStandin();
  ASSERT_TRUE(standin);
  HttpTransport transport;
  const HttpRequest head = headRequest(standin->url());
  ASSERT_TRUE(transport.perform(head).ok());  // a connection to reuse
  ASSERT_TRUE(standin->control("POST", "/_standin/close?requests=1").ok());

  const std::string lines[] = {
      R"({"index":{"_index":"search_suggest_index","_id":"a","_type":"search_suggest_type"}})" "\n" R"({"keyword":"a"})" "\n",
      R"({"index":{"_index":"search_suggest_index","_id":"b","_type":"search_suggest_type"}})" "\n",
      R"({"keyword":"b"})" "\n",
  };
  HttpRequest bulk;
  bulk.method = "POST";
  bulk.url = standin->url() + "/_bulk";
  bulk.headers = {"Content-Type: application/x-ndjson"};
  for (const std::string& l : lines) bulk.bodyParts.emplace_back(l);
  auto reply = transport.perform(bulk);
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_NE(reply->body.find(R"("errors":false)"), std::string::npos) << reply->body;
  auto stats = standin->control("GET", "/_standin/stats");
  ASSERT_TRUE(stats.ok());
  EXPECT_NE(stats->find(R"("POST /_bulk":2)"), std::string::npos) << *stats;  // dropped once, then stored
  auto count = standin->control("GET", "/search_suggest_index/_count");
  ASSERT_TRUE(count.ok());
  EXPECT_NE(count->find(R"("count":2)"), std::string::npos) << *count;
}

TEST(HttpTransportTest, KeepsAtMostTwoIdleConnectionsPerNode) {
  auto standin = startStandin();
  ASSERT_TRUE(standin);
  HttpTransport transport;
  const HttpRequest head = headRequest(standin->url());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(transport.perform(head).ok());
  EXPECT_EQ(transport.idleConnections(), 1u);  // one connection, reused

  ASSERT_TRUE(standin->control("POST", "/_standin/delay?ms=200&requests=5").ok());
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) threads.emplace_back([&] { EXPECT_TRUE(transport.perform(head).ok()); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(transport.idleConnections(), 2u);
}

// Client connections the stand-in holds open, the one asking included.
int64_t serverConnections(StandinProcess& standin) {
  auto stats = standin.control("GET", "/_standin/stats");
  simdjson::dom::parser parser;
  int64_t n = -1;
  if (!stats.ok() || parser.parse(*stats).at_key("connections").get_int64().get(n) != simdjson::SUCCESS) return -1;
  return n;
}

TEST(HttpTransportTest, AnIdleConnectionIsClosedWhenItsTimeIsUp) {
  auto standin = startStandin();
  ASSERT_TRUE(standin);
  HttpTransportOptions o;
  o.idleTimeout = milliseconds(300);
  HttpTransport transport(o);
  const HttpRequest head = headRequest(standin->url());
  ASSERT_TRUE(transport.perform(head).ok());
  const auto idleSince = Clock::now();
  EXPECT_EQ(transport.idleConnections(), 1u);
  EXPECT_GE(serverConnections(*standin), 2);  // the pooled one and the one asking

  // With no further use, the server sees it closed once its time is up.
  const auto end = idleSince + milliseconds(5000);
  int64_t open = serverConnections(*standin);
  while (open != 1 && Clock::now() < end) {
    std::this_thread::sleep_for(milliseconds(20));
    open = serverConnections(*standin);
  }
  EXPECT_EQ(open, 1);
  EXPECT_GE(Clock::now() - idleSince, o.idleTimeout);
  EXPECT_EQ(transport.idleConnections(), 0u);
}

TEST(HttpTransportTest, TheFirstAcceptedAnswerWinsAndTheRestIsCancelled) {
  auto slow = startStandin();
  auto fast = startStandin();
  ASSERT_TRUE(slow && fast);
  // Far longer than any limit below: a request that was not cancelled shows.
  ASSERT_TRUE(slow->control("POST", "/_standin/delay?ms=10000&requests=1").ok());
  HttpTransport transport;
  std::vector<HttpRequest> requests(2);
  requests[0].method = requests[1].method = "GET";
  requests[0].url = slow->url() + "/_nodes/http";
  requests[1].url = fast->url() + "/_nodes/http";
  auto accept = [](const HttpResponse& r) { return r.status == 200; };

  auto start = Clock::now();
  auto first = transport.performFirst(requests, milliseconds(5000), accept);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first.value(), 1u);
  EXPECT_LT(Clock::now() - start, milliseconds(3000));

  // Every further request is held back: the cancelled one may reach the
  // stand-in only now and must not use up the delay.
  ASSERT_TRUE(slow->control("POST", "/_standin/delay?ms=10000&requests=1000").ok());
  start = Clock::now();
  auto none = transport.performFirst({requests[0]}, milliseconds(300), accept);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind(), ErrorKind::kDeadline);
  EXPECT_LT(Clock::now() - start, milliseconds(2400));  // the deadline is 300 ms
}

// A node that keeps the connection and never answers: the request timeout
// ends every request, one with no deadline of its own and one with a longer
// deadline alike, and says which bound ran out.
TEST(HttpTransportTest, TheRequestTimeoutEndsARequestTheServerHolds) {
  auto standin = startStandin();
  ASSERT_TRUE(standin);
  ASSERT_TRUE(standin->control("POST", "/_standin/hold?seconds=30").ok());
  HttpTransportOptions o;
  o.requestTimeout = milliseconds(400);
  HttpTransport transport(o);
  struct Case {
    std::optional<milliseconds> deadline;
    const char* says;
  };
  for (const Case& c : {Case{std::nullopt, "no reply within the request timeout of 400 ms"},
                        Case{milliseconds(20000), "no reply within the request timeout of 400 ms"},
                        Case{milliseconds(200), "deadline of 200 ms exceeded"}}) {
    HttpRequest get;
    get.method = "GET";
    get.url = standin->url() + "/";
    get.deadline = c.deadline;
    const auto start = Clock::now();
    auto reply = transport.perform(get);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind(), ErrorKind::kDeadline) << reply.error().text();
    EXPECT_NE(reply.error().text().find(c.says), std::string::npos) << reply.error().text();
    EXPECT_LT(Clock::now() - start, milliseconds(3000));
  }
  ASSERT_TRUE(standin->control("POST", "/_standin/hold?seconds=0").ok());
}

// A request that timed out leaves its node dead until a check hears from it,
// as a refused connection does: the bulk indexer then waits for a node.
TEST(EsClientDeadNodeTest, ANodeThatLetsARequestTimeOutIsMarkedDead) {
  auto standin = startStandin();
  ASSERT_TRUE(standin);
  EsClientOptions o;
  o.startupDeadline = milliseconds(2000);
  o.http.requestTimeout = milliseconds(300);
  auto client = EsClient::connect({standin->url()}, o);
  ASSERT_TRUE(client.ok()) << client.error().text();
  ASSERT_TRUE(standin->control("POST", "/_standin/hold?seconds=30").ok());
  auto reply = (*client)->sendRequest("GET", "/", {}, EsBody::none(), "");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().kind(), ErrorKind::kDeadline);
  EXPECT_FALSE((*client)->anyNodeAlive().ok());
  ASSERT_TRUE(standin->control("POST", "/_standin/hold?seconds=0").ok());
  (*client)->checkNodes(milliseconds(2000), true);
  EXPECT_TRUE((*client)->anyNodeAlive().ok());
}


// Behind a load balancer or a port mapping the nodes publish addresses that
// cannot be reached from here. With discovery off the configured URLs are
// the nodes: _nodes/http is never asked, at start or later.
TEST(EsClientDiscoveryTest, OffUsesTheConfiguredUrlsAndNeverAsksForTheNodes) {
  RefusingPort nowhere;
  StandinOptions o = publishing(nowhere.address());
  o.nodeId = "inside";
  auto behind = startStandin(o);
  ASSERT_TRUE(behind);
  {
    SCOPED_TRACE("discovery on");
    auto client = EsClient::connect({behind->url()}, quickOptions());
    ASSERT_FALSE(client.ok());
    EXPECT_NE(client.error().text().find("inside at http://" + nowhere.address()), std::string::npos)
        << client.error().text();
  }
  ASSERT_TRUE(behind->control("POST", "/_standin/reset").ok());
  EsClientOptions off = quickOptions();
  off.discovery = false;
  off.discoveryInterval = milliseconds(50);
  off.healthCheckInterval = milliseconds(50);
  auto client = EsClient::connect({behind->url() + "/"}, off);
  ASSERT_TRUE(client.ok()) << client.error().text();
  const std::vector<NodeState> nodes = (*client)->nodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].id, "");
  EXPECT_EQ(nodes[0].url, behind->url());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(answeringNode(**client), "inside");
  // Three health checks later, many discovery intervals have passed.
  const int64_t heads = pathCount(*behind, "HEAD /");
  const auto end = Clock::now() + milliseconds(10000);
  while (pathCount(*behind, "HEAD /") < heads + 3 && Clock::now() < end) std::this_thread::sleep_for(milliseconds(20));
  EXPECT_GE(pathCount(*behind, "HEAD /"), heads + 3) << "the health checks stopped with discovery";
  EXPECT_EQ(pathCount(*behind, "GET /_nodes/http"), 0);
}

// Three seeds, one of them down at the start. With discovery on, the two
// that answer give the node list; with it off, the three are the nodes in
// turn, the one down dropped until a health check finds it back.
TEST(EsClientDiscoveryTest, ThreeSeedsWithOneDown) {
  auto a = startStandin(node("node-a"));
  auto b = startStandin(node("node-b"));
  auto c = startStandin(node("node-c"));
  ASSERT_TRUE(a && b && c);
  const std::vector<std::string> seeds = {c->url(), a->url(), b->url()};
  for (bool discovery : {true, false}) {
    SCOPED_TRACE(discovery ? "discovery on" : "discovery off");
    ASSERT_TRUE(c->down().ok());
    EsClientOptions o = quickOptions();
    o.discovery = discovery;
    auto client = EsClient::connect(seeds, o);
    ASSERT_TRUE(client.ok()) << client.error().text();
    std::set<std::string> answered;
    for (int i = 0; i < 6; ++i) answered.insert(answeringNode(**client));
    if (discovery) {
      // Each seed names itself only: the first that answers wins.
      EXPECT_EQ(answered.size(), 1u);
      EXPECT_TRUE(answered.count("node-a") || answered.count("node-b")) << *answered.begin();
    } else {
      EXPECT_EQ(answered, (std::set<std::string>{"node-a", "node-b"}));
      std::map<std::string, bool> dead;
      for (const NodeState& n : (*client)->nodes()) dead[n.url] = n.dead;
      EXPECT_EQ(dead, (std::map<std::string, bool>{{a->url(), false}, {b->url(), false}, {c->url(), true}}));
      ASSERT_TRUE(c->up().ok());
      (*client)->checkNodes(milliseconds(1000), false);
      answered.clear();
      for (int i = 0; i < 6; ++i) answered.insert(answeringNode(**client));
      EXPECT_EQ(answered, (std::set<std::string>{"node-a", "node-b", "node-c"}));
    }
    ASSERT_TRUE(c->up().ok());
  }
  // Every seed down: each is named with its reason.
  RefusingPort one, two;
  auto failed = EsClient::connect({"http://" + one.address(), "http://" + two.address()}, quickOptions());
  ASSERT_FALSE(failed.ok());
  for (const RefusingPort* p : {&one, &two}) {
    EXPECT_NE(failed.error().text().find("Head \"http://" + p->address() + "\": "), std::string::npos)
        << failed.error().text();
  }
}

// A node that publishes "name/ip:port" is reached by the name when the
// configured URLs name their hosts, so that a certificate for the name alone
// verifies; one that publishes its address alone cannot pass such a
// certificate, and the error says so of that node.
TEST(EsClientDiscoveryTest, NodesAreAddressedByTheNameTheyPublishWhenTheUrlsUseNames) {
  std::string dir = (std::filesystem::temp_directory_path() / "es-client-names-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  auto certificates = testing::makeTestCertificates(dir);
  ASSERT_TRUE(certificates) << certificates.error().text();
  auto tls = [&](const std::string& cert, const std::string& key, bool publishName) {
    StandinOptions o;
    o.dialect = "es8";
    o.nodeId = publishName ? "named" : "unnamed";
    o.extraArgs = {"--tls-cert", cert, "--tls-key", key};
    if (publishName) o.extraArgs.insert(o.extraArgs.end(), {"--publish-host", "localhost"});
    return startStandin(o);
  };
  auto nameOnly = tls(certificates->nameOnlyCertFile, certificates->nameOnlyKeyFile, true);
  auto both = tls(certificates->certFile, certificates->keyFile, true);
  auto unnamed = tls(certificates->nameOnlyCertFile, certificates->nameOnlyKeyFile, false);
  ASSERT_TRUE(nameOnly && both && unnamed);
  EsClientOptions o = quickOptions();
  o.http.caFile = certificates->caFile;
  struct Case {
    std::string url;
    std::string nodeUrl;  // empty: the start fails
  } cases[] = {
      {"https://localhost:" + std::to_string(nameOnly->port()), "https://localhost:" + std::to_string(nameOnly->port())},
      {"https://127.0.0.1:" + std::to_string(both->port()), "https://127.0.0.1:" + std::to_string(both->port())},
      {"https://localhost:" + std::to_string(unnamed->port()), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto client = EsClient::connect({c.url}, o);
    if (c.nodeUrl.empty()) {
      ASSERT_FALSE(client.ok());
      const std::string address = "https://127.0.0.1:" + std::to_string(unnamed->port());
      EXPECT_TRUE(client.error().text().starts_with("no active connection found: unnamed at " + address + " (Head \"" +
                                                    address + "\": "))
          << client.error().text();
      EXPECT_NE(client.error().text().find("target host name '127.0.0.1'"), std::string::npos) << client.error().text();
      continue;
    }
    ASSERT_TRUE(client.ok()) << client.error().text();
    ASSERT_EQ((*client)->nodes().size(), 1u);
    EXPECT_EQ((*client)->nodes()[0].url, c.nodeUrl);
    EXPECT_EQ(answeringNode(**client), "named");
  }
  std::filesystem::remove_all(dir);
}

// A gzip'd body is taken as the plain one; a node that does not decode
// request bodies (http_compression.enabled false) refuses it with 400. A
// client that asks for gzip'd replies reads them decoded.
TEST(EsClientCompressionTest, GzippedBodiesAndReplies) {
  StandinOptions plainOnly;
  plainOnly.extraArgs = {"--http-compression", "off"};
  auto decoding = startStandin();
  auto refusing = startStandin(plainOnly);
  ASSERT_TRUE(decoding && refusing);
  const std::string body =
      R"({"index":{"_index":"search_suggest_index","_id":"a","_type":"search_suggest_type"}})" "\n"
      R"({"keyword":"a"})" "\n";
  GzipWriter gzip;
  std::string gzipped;
  const std::string_view parts[] = {body};
  ASSERT_TRUE(gzip.compress(parts, gzipped).ok());
  for (bool acceptGzip : {false, true}) {
    SCOPED_TRACE(acceptGzip ? "gzip'd replies asked for" : "plain replies");
    EsClientOptions o = quickOptions();
    o.http.acceptGzip = acceptGzip;
    auto client = EsClient::connect({decoding->url()}, o);
    ASSERT_TRUE(client.ok()) << client.error().text();
    auto stored = (*client)->sendRequest("POST", "/_bulk", {}, EsBody::gzippedText(gzipped), "application/x-ndjson");
    ASSERT_TRUE(stored.ok()) << stored.error().text();
    EXPECT_NE(stored->body.find(R"("errors":false)"), std::string::npos) << stored->body;
    bool gzippedReply = false;
    for (const auto& [name, value] : stored->headers) gzippedReply = gzippedReply || (name == "content-encoding" && value == "gzip");
    EXPECT_EQ(gzippedReply, acceptGzip);
    auto doc = (*client)->sendRequest("GET", "/search_suggest_index/search_suggest_type/a", {}, EsBody::none(), "");
    ASSERT_TRUE(doc.ok()) << doc.error().text();
    EXPECT_NE(doc->body.find(R"("_source":{"keyword":"a"})"), std::string::npos) << doc->body;

    auto client2 = EsClient::connect({refusing->url()}, o);
    ASSERT_TRUE(client2.ok()) << client2.error().text();
    auto refused = (*client2)->sendRequest("POST", "/_bulk", {}, EsBody::gzippedText(gzipped), "application/x-ndjson");
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(isRequestRejected(refused.error())) << refused.error().text();
    EXPECT_NE(refused.error().text().find("The bulk request must be terminated by a newline"), std::string::npos)
        << refused.error().text();
  }
}
}  // namespace
}  // namespace suggest
