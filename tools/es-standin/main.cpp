// es-standin: a small, fast stand-in for an Elasticsearch or OpenSearch node (6.x by
// default), for tests, demos and benchmarks. See --help.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/es-standin/http_server.h"
#include "tools/es-standin/standin.h"

namespace {

constexpr char kUsage[] =
    "usage: es-standin --port N|0 [--bind 127.0.0.1] [--publish-address ADDR] [--auth user:pass]\n"
    "                  [--cluster-name NAME] [--node-id ID] [--peer ID=ADDR]...\n"
    "                  [--dialect es6|es7|es8|es9|opensearch1|opensearch2|opensearch3] [--publish-host NAME]\n"
    "                  [--api-key ENCODED] [--tls-cert CHAIN.pem --tls-key KEY.pem]\n"
    "                  [--counting [--max-docs-per-second N]] [--http-compression on|off]\n"
    "  --counting: count bulk actions and their distinct ids, store nothing (for benchmarks)\n"
    "  --http-compression off: take gzip'd request bodies undecoded and never gzip a reply\n";

suggest::standin::HttpServer* gServer = nullptr;

void onSignal(int signal) {
  if (gServer == nullptr) return;
  if (signal == SIGUSR1) gServer->signalDown();
  if (signal == SIGUSR2) gServer->signalUp();
}

[[noreturn]] void usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "es-standin: %s\n", problem);
  std::fputs(kUsage, stderr);
  std::exit(2);
}

bool parsePort(const char* text, int& port) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < 0 || value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  suggest::standin::StandinOptions options;
  bool havePort = false;
  std::string tlsCert, tlsKey;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--counting") {
      options.counting = true;
      // Bulk bodies of 5 MB come and go on every connection. Taken from one
      // heap that grows by 64 MB at a time and never shrinks, a freed body is
      // the next one's memory, on any connection: no mapping per request, and
      // no map-lock-held mprotect calls stalling every thread's page faults.
      mallopt(M_ARENA_MAX, 1);
      mallopt(M_MMAP_THRESHOLD, 16 << 20);  // at most 32 MB is taken
      mallopt(M_TOP_PAD, 64 << 20);
      mallopt(M_TRIM_THRESHOLD, 512 << 20);
      continue;
    }
    if (i + 1 >= argc) usage("an option lacks its value");
    const char* value = argv[++i];
    if (arg == "--port") {
      if (!parsePort(value, options.port)) usage("--port needs a number from 0 to 65535");
      havePort = true;
    } else if (arg == "--bind") {
      options.bindAddress = value;
    } else if (arg == "--publish-address") {
      options.publishAddress = value;
    } else if (arg == "--auth") {
      if (std::strchr(value, ':') == nullptr) usage("--auth needs user:pass");
      options.auth = value;
    } else if (arg == "--cluster-name") {
      options.clusterName = value;
    } else if (arg == "--node-id") {
      options.nodeId = value;
    } else if (arg == "--max-docs-per-second") {
      char* end = nullptr;
      options.maxDocsPerSecond = std::strtoll(value, &end, 10);
      if (*value == '\0' || *end != '\0' || options.maxDocsPerSecond < 0) usage("--max-docs-per-second needs N >= 0");
    } else if (arg == "--peer") {
      std::string_view peer = value;
      size_t eq = peer.find('=');
      if (eq == std::string_view::npos || eq == 0) usage("--peer needs ID=ADDR");
      options.peers.emplace_back(std::string(peer.substr(0, eq)), std::string(peer.substr(eq + 1)));
    } else if (arg == "--dialect") {
      options.dialect = suggest::standin::dialectNamed(value);
      if (options.dialect == nullptr) usage(("--dialect needs one of " + suggest::standin::dialectNames()).c_str());
    } else if (arg == "--publish-host") {
      options.publishHost = value;
    } else if (arg == "--api-key") {
      options.apiKey = value;
    } else if (arg == "--http-compression") {
      if (std::strcmp(value, "on") != 0 && std::strcmp(value, "off") != 0) usage("--http-compression needs on or off");
      options.httpCompression = std::strcmp(value, "on") == 0;
    } else if (arg == "--tls-cert") {
      tlsCert = value;
    } else if (arg == "--tls-key") {
      tlsKey = value;
    } else {
      usage("unknown option");
    }
  }
  if (!havePort) usage("--port is required");
  if (tlsCert.empty() != tlsKey.empty()) usage("--tls-cert and --tls-key go together");
  std::shared_ptr<const suggest::standin::TlsContext> tls;
  if (!tlsCert.empty()) {
    std::string problem;
    tls = suggest::standin::TlsContext::load(tlsCert, tlsKey, problem);
    if (!tls) {
      std::fprintf(stderr, "es-standin: %s\n", problem.c_str());
      return 1;
    }
  }

  signal(SIGPIPE, SIG_IGN);
  suggest::standin::Standin standin(options);
  suggest::standin::HttpServer server([&standin](suggest::standin::HttpRequest& request) {
    return standin.handle(request);
  });
  if (tls) server.useTls(tls);
  if (auto problem = server.listen(options.bindAddress, options.port)) {
    std::fprintf(stderr, "es-standin: %s\n", problem->c_str());
    return 1;
  }
  standin.attach(&server);
  gServer = &server;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, nullptr);
  sigaction(SIGUSR2, &action, nullptr);

  std::printf("es-standin listening on %s:%d\n", options.bindAddress.c_str(), server.port());
  std::fflush(stdout);
  server.run();
  return 0;
}
