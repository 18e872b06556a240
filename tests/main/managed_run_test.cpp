// End-to-end runs against clusters as shops run them today: managed, behind
// a load balancer or a port mapping, or reached through a proxy. Discovery
// turned off behind an address the nodes do not publish; three seed URLs
// with one of them down; a certificate that names the host alone; Basic
// credentials from a file; gzip'd bulk bodies, stored exactly as plain ones
// in every dialect; a forward proxy.
//
// The statistics table holds 1,000,010 rows (just over the size guard); every
// 100th row carries a keyword that passes every quality rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/main/command_runner.h"
#include "tests/main/run_harness.h"
#include "tests/main/run_suite.h"
#include "tests/support/forward_proxy.h"
#include "tests/support/free_port.h"
#include "tests/support/test_certificates.h"

namespace suggest::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr int64_t kRows = 1'000'010;
constexpr int kPassEvery = 100;
constexpr const char* kEsUser = "writer";
constexpr const char* kEsPassword = "m4naged-s3cret pw";

class ManagedRunTest : public RunSuite {
 protected:
  static void SetUpTestSuite() {
    if (!openSuite("managed-run")) return;
    fs::create_directories(work_ / "certificates");
    auto certificates = makeTestCertificates((work_ / "certificates").string());
    if (!certificates) {
      failSuite(certificates.error().text());
      return;
    }
    certificates_ = *certificates;
    expectedIds_ = loadPassingKeywords(kRows, kPassEvery);
  }

  static Environment environment(const Standin& standin) {
    Environment env = runEnvironment(standin);
    env["SUGGEST_CLUSTER_WAIT_SECONDS"] = "20";
    return env;
  }

  // The documents the stand-ins hold together, by id: each must be one of
  // those expected, and held once.
  static std::map<std::string, std::string> stored(const std::vector<Standin*>& standins) {
    std::map<std::string, std::string> sources;
    for (Standin* standin : standins) {
      auto docs = standin->documents();
      EXPECT_TRUE(docs) << docs.error().text();
      if (!docs) continue;
      for (const StoredDocument& doc : *docs) {
        EXPECT_TRUE(expectedIds_.count(doc.id)) << "unexpected document " << doc.id;
        EXPECT_TRUE(sources.emplace(doc.id, doc.source).second) << "stored twice: " << doc.id;
      }
    }
    return sources;
  }
  static void expectEveryDocument(const std::vector<Standin*>& standins) {
    EXPECT_EQ(stored(standins).size(), expectedIds_.size());
  }

  static void expectNoPassword(const RunOutcome& run) {
    for (const std::string* text : {&run.out, &run.err}) {
      EXPECT_EQ(text->find("s3cret"), std::string::npos) << "a password was shown";
    }
  }

  // The file a secret store would mount: readable by its owner only.
  static std::string secretFile(const std::string& name, const std::string& contents, fs::perms mode) {
    const fs::path path = work_ / name;
    writeFile(path.string(), contents);
    fs::permissions(path, mode);
    return path.string();
  }

  static inline TestCertificates certificates_;
  static inline std::set<std::string> expectedIds_;
};

// A node behind a port mapping publishes an address that cannot be reached
// from here. Discovery on, the run stops at once and says what to set;
// discovery off, it runs on the configured URL alone, and --check says
// which is in force.
TEST_F(ManagedRunTest, DiscoveryOffBehindAnAddressTheNodesDoNotPublish) {
  RefusingPort inside;
  auto mapped = Standin::start("", {"--dialect", "es8", "--publish-address", inside.address(), "--node-id", "inside"});
  ASSERT_TRUE(mapped) << mapped.error().text();
  const std::string url = (*mapped)->programUrl();
  {
    SCOPED_TRACE("discovery on");
    RunOutcome run = runProgram(environment(**mapped), seconds(60));
    EXPECT_EQ(run.exitCode, 2) << tail(run.err);
    EXPECT_NE(run.err.find("no active connection found: inside at http://" + inside.address() + " (Head "),
              std::string::npos)
        << tail(run.err);
    EXPECT_NE(run.err.find("(SUGGEST_ES_DISCOVERY=off uses the configured URLs alone)"), std::string::npos)
        << tail(run.err);
    CommandOutcome check = runCommand({programPath(), "--check"}, environment(**mapped), "", seconds(60));
    EXPECT_EQ(check.exitCode, 2) << check.out;
    const std::string nodes = checkLines(check.out)["cluster nodes"];
    EXPECT_TRUE(nodes.starts_with("no node answers: inside at http://" + inside.address())) << nodes;
    EXPECT_TRUE(nodes.ends_with("(SUGGEST_ES_DISCOVERY=off uses the configured URLs alone)")) << nodes;
  }
  {
    SCOPED_TRACE("discovery off");
    ASSERT_TRUE((*mapped)->control("/_standin/reset"));
    Environment env = environment(**mapped);
    env["SUGGEST_ES_DISCOVERY"] = "off";
    CommandOutcome check = runCommand({programPath(), "--check"}, env, "", seconds(60));
    EXPECT_EQ(check.exitCode, 0) << check.out;
    EXPECT_EQ(checkLines(check.out)["cluster nodes"], "ok (discovery off: " + url + ")") << check.out;
    RunOutcome run = runProgram(env, seconds(180));
    EXPECT_EQ(run.exitCode, 0) << tail(run.err);
    EXPECT_EQ(countLines(run.out, "bulk commit failed"), 0u) << tail(run.out);
    expectEveryDocument({mapped->get()});
    auto nodesAsked = (*mapped)->get("/_standin/stats");
    ASSERT_TRUE(nodesAsked) << nodesAsked.error().text();
    EXPECT_EQ(nodesAsked->find("GET /_nodes/http"), std::string::npos) << *nodesAsked;
  }
  {
    SCOPED_TRACE("discovery on, said so");
    Environment env = environment(**mapped);
    env["SUGGEST_ES_DISCOVERY"] = "on";
    CommandOutcome check = runCommand({programPath(), "--check"}, env, "", seconds(60));
    EXPECT_TRUE(checkLines(check.out)["cluster nodes"].starts_with("discovery on: no node answers: ")) << check.out;
  }
}

// Three seeds, the first of them down. Discovery on, the two nodes that
// answer name each other; discovery off, the run sends to the two that
// answer. Either way every document lands once.
TEST_F(ManagedRunTest, ThreeSeedUrlsWithOneOfThemDown) {
  RefusingPort down;
  const int aPort = freeTcpPort(), bPort = freeTcpPort();
  ASSERT_NE(aPort, bPort);
  auto a = Standin::start("", {"--port", std::to_string(aPort), "--node-id", "node-a", "--peer",
                               "node-b=127.0.0.1:" + std::to_string(bPort)});
  ASSERT_TRUE(a) << a.error().text();
  auto b = Standin::start("", {"--port", std::to_string(bPort), "--node-id", "node-b", "--peer",
                               "node-a=127.0.0.1:" + std::to_string(aPort)});
  ASSERT_TRUE(b) << b.error().text();
  const std::string seeds = "http://" + down.address() + ", " + (*a)->programUrl() + "," + (*b)->programUrl();
  for (const char* discovery : {"on", "off"}) {
    SCOPED_TRACE(std::string("discovery ") + discovery);
    for (Standin* s : {a->get(), b->get()}) ASSERT_TRUE(s->control("/_standin/reset"));
    Environment env = environment(**a);
    env["SUGGEST_ES_URL"] = seeds;
    env["SUGGEST_ES_DISCOVERY"] = discovery;
    RunOutcome run = runProgram(env, seconds(180));
    EXPECT_EQ(run.exitCode, 0) << tail(run.err);
    EXPECT_EQ(countLines(run.out, "bulk commit failed"), 0u) << tail(run.out);
    expectEveryDocument({a->get(), b->get()});
    auto onA = (*a)->documents();
    auto onB = (*b)->documents();
    ASSERT_TRUE(onA && onB);
    EXPECT_FALSE(onA->empty() || onB->empty()) << "the requests did not go to both nodes in turn";
    CommandOutcome check = runCommand({programPath(), "--check"}, env, "", seconds(60));
    EXPECT_EQ(check.exitCode, 0) << check.out;
    const std::string cluster = checkLines(check.out)["cluster"];
    EXPECT_TRUE(cluster.starts_with("warning: Elasticsearch 6.8.23 at " + (*a)->programUrl() + ", " +
                                    (*b)->programUrl() + "; a run goes on without http://" + down.address() + " ("))
        << cluster;
  }
}

// A node that publishes "localhost/127.0.0.1:port" and shows a certificate
// for the name localhost alone: reached by the name the URL uses, it
// verifies, and its documents land.
TEST_F(ManagedRunTest, ANameOnlyCertificateOnANodeThatPublishesItsName) {
  auto named = Standin::start("", {"--dialect", "es8", "--publish-host", "localhost", "--tls-cert",
                                   certificates_.nameOnlyCertFile, "--tls-key", certificates_.nameOnlyKeyFile});
  ASSERT_TRUE(named) << named.error().text();
  (*named)->useTls(certificates_.caFile, "localhost");
  Environment env = environment(**named);
  EXPECT_EQ(env["SUGGEST_ES_URL"], "https://localhost:" + std::to_string((*named)->port()));
  env["SUGGEST_ES_CA_FILE"] = certificates_.caFile;
  RunOutcome run = runProgram(env, seconds(180));
  EXPECT_EQ(run.exitCode, 0) << tail(run.err);
  expectEveryDocument({named->get()});
}

// Basic credentials beside the URL, the password in a file a secret store
// mounts, and the file's rules.
TEST_F(ManagedRunTest, BasicCredentialsFromAFileWithTheUrlFreeOfThem) {
  auto secured = Standin::start(std::string(kEsUser) + ":" + kEsPassword, {"--dialect", "opensearch2"});
  ASSERT_TRUE(secured) << secured.error().text();
  const std::string url = "http://127.0.0.1:" + std::to_string((*secured)->port());
  const auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  struct Case {
    const char* name;
    std::string passwordFile;
    int exitCode;
    std::string reason;  // in the log, for a failure
  };
  const Case cases[] = {
      {"the password from a private file", secretFile("es-password", std::string(kEsPassword) + "\n", ownerOnly), 0, ""},
      {"a file every user may read",
       secretFile("es-password-open", std::string(kEsPassword) + "\n", ownerOnly | fs::perms::others_read), 2,
       "SUGGEST_ES_PASSWORD_FILE names " + (work_ / "es-password-open").string() + ", which every user may read"},
      {"a wrong password", secretFile("es-password-wrong", "not-the-s3cret\n", ownerOnly), 2,
       "elastic: " + url + ": the credentials were refused: Error 401 (Unauthorized): unable to authenticate user "
       "[writer]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Environment env = environment(**secured);
    env["SUGGEST_ES_URL"] = url;
    env["SUGGEST_ES_USERNAME"] = kEsUser;
    env["SUGGEST_ES_PASSWORD_FILE"] = c.passwordFile;
    RunOutcome run = runProgram(env, seconds(180));
    EXPECT_EQ(run.exitCode, c.exitCode) << tail(run.err);
    expectNoPassword(run);
    if (c.exitCode != 0) {
      EXPECT_NE(run.err.find(c.reason), std::string::npos) << tail(run.err);
      continue;
    }
    expectEveryDocument({secured->get()});
    CommandOutcome check = runCommand({programPath(), "--check"}, env, "", seconds(60));
    EXPECT_EQ(check.exitCode, 0) << check.out;
    EXPECT_EQ(check.out.find("s3cret"), std::string::npos);
  }
}

// Gzip'd bodies are stored exactly as plain ones, in every dialect; a
// cluster with compression off refuses them, and the log says what to set.
TEST_F(ManagedRunTest, GzippedBodiesAreStoredExactlyAsPlainOnes) {
  std::map<std::string, std::string> plain;
  {
    SCOPED_TRACE("plain");
    auto standin = Standin::start("", {"--dialect", "es8"});
    ASSERT_TRUE(standin) << standin.error().text();
    RunOutcome run = runProgram(environment(**standin), seconds(180));
    EXPECT_EQ(run.exitCode, 0) << tail(run.err);
    plain = stored({standin->get()});
    ASSERT_EQ(plain.size(), expectedIds_.size());
  }
  for (const char* dialect : {"es6", "es7", "es8", "es9", "opensearch1", "opensearch2", "opensearch3"}) {
    SCOPED_TRACE(dialect);
    auto standin = Standin::start("", {"--dialect", dialect});
    ASSERT_TRUE(standin) << standin.error().text();
    Environment env = environment(**standin);
    env["SUGGEST_ES_COMPRESSION"] = "gzip";
    RunOutcome run = runProgram(env, seconds(180));
    EXPECT_EQ(run.exitCode, 0) << tail(run.err);
    EXPECT_EQ(countLines(run.out, "bulk commit failed"), 0u) << tail(run.out);
    EXPECT_TRUE(stored({standin->get()}) == plain) << "a document differs from its plain run";
  }
  {
    SCOPED_TRACE("a cluster with compression off");
    auto standin = Standin::start("", {"--dialect", "opensearch2", "--http-compression", "off"});
    ASSERT_TRUE(standin) << standin.error().text();
    Environment env = environment(**standin);
    env["SUGGEST_ES_COMPRESSION"] = "gzip";
    RunOutcome run = runProgram(env, seconds(180));
    EXPECT_EQ(run.exitCode, 1) << tail(run.err);
    EXPECT_EQ(countLines(run.err, "the cluster refused a gzip'd bulk body: elastic: Error 400 (Bad Request): "), 1u)
        << tail(run.err);
    EXPECT_NE(run.err.find("SUGGEST_ES_COMPRESSION=none sends bodies plain"), std::string::npos);
    EXPECT_NE(run.err.find("delivered 0, rejected " + std::to_string(expectedIds_.size()) + ","), std::string::npos)
        << tail(run.err);
  }
}

// The proxy variables libcurl reads, as a run meets them: http_proxy in
// lower case only for an http cluster, HTTPS_PROXY (either case) for an
// https one through a CONNECT tunnel with the certificate verified end to
// end, no_proxy to go around it. The databases never go through it.
TEST_F(ManagedRunTest, TheProxyTheEnvironmentNames) {
  auto plainNode = Standin::start("", {"--dialect", "es8"});
  auto tlsNode = Standin::start("", {"--dialect", "es8", "--tls-cert", certificates_.certFile, "--tls-key",
                                     certificates_.keyFile});
  ASSERT_TRUE(plainNode && tlsNode);
  (*tlsNode)->useTls(certificates_.caFile);
  const std::string plainTarget = "127.0.0.1:" + std::to_string((*plainNode)->port());
  const std::string tlsTarget = "127.0.0.1:" + std::to_string((*tlsNode)->port());
  struct Case {
    const char* name;
    bool tls;
    Environment proxyVariables;  // "<proxy>" stands for the proxy's URL
    bool throughProxy;
  };
  const Case cases[] = {
      {"http_proxy for an http cluster", false, {{"http_proxy", "<proxy>"}}, true},
      {"HTTP_PROXY is not read", false, {{"HTTP_PROXY", "<proxy>"}}, false},
      {"HTTPS_PROXY for an https cluster", true, {{"HTTPS_PROXY", "<proxy>"}}, true},
      {"https_proxy for an https cluster", true, {{"https_proxy", "<proxy>"}}, true},
      {"no_proxy names the cluster", false, {{"http_proxy", "<proxy>"}, {"no_proxy", "127.0.0.1"}}, false},
      {"NO_PROXY names the cluster", true, {{"HTTPS_PROXY", "<proxy>"}, {"NO_PROXY", "127.0.0.1"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto proxy = ForwardProxy::start();
    ASSERT_TRUE(proxy) << proxy.error().text();
    Standin& node = c.tls ? **tlsNode : **plainNode;
    ASSERT_TRUE(node.control("/_standin/reset"));
    Environment env = environment(node);
    if (c.tls) env["SUGGEST_ES_CA_FILE"] = certificates_.caFile;
    for (const auto& [name, value] : c.proxyVariables) env[name] = value == "<proxy>" ? (*proxy)->url() : value;
    RunOutcome run = runProgram(env, seconds(180));
    EXPECT_EQ(run.exitCode, 0) << tail(run.err);
    expectEveryDocument({&node});
    const ForwardProxy::Traffic traffic = (*proxy)->traffic();
    const std::string& target = c.tls ? tlsTarget : plainTarget;
    const auto& seen = c.tls ? traffic.tunnels : traffic.requests;
    if (c.throughProxy) {
      // Every request of the run, and nothing else: no database connection.
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen.begin()->first, target);
      EXPECT_GT(seen.begin()->second, 0);
    } else {
      EXPECT_TRUE(seen.empty()) << seen.begin()->first;
    }
    EXPECT_TRUE((c.tls ? traffic.requests : traffic.tunnels).empty());
    EXPECT_TRUE(traffic.refused.empty()) << traffic.refused.front();
  }
}

}  // namespace
}  // namespace suggest::testing
