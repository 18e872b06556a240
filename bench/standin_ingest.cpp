// Ingest rate of the Elasticsearch stand-in: N client threads, each on its own
// keep-alive connection, send bulk bodies of about 5 MB made of ~400-byte
// documents; prints documents per second.
//
//   standin_ingest_bench [threads=50] [requests-per-thread=4] [body-bytes=5242880]
// With SUGGEST_STANDIN_URL set, it sends to that stand-in (for example one in
// counting mode) instead of starting one of its own.
#include <curl/curl.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/standin_process.h"

namespace {

size_t appendTo(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// A document shaped like a suggestion record, about 400 bytes.
std::string document(int thread, int request, int doc) {
  char text[512];
  std::snprintf(text, sizeof text,
                "{\"keyword\":\"bench keyword %d %d %d\",\"keywordPinyin\":\"bench keyword %d %d %d\","
                "\"yearSearchCount\":%d,\"yearClickCount\":1234,\"yearCartCount\":56,\"weekSearchCount\":789,"
                "\"weekClickCount\":12,\"weekCartCount\":3,\"yearClickRatio\":0.123456789,"
                "\"yearCartRatio\":0.0456,\"weekClickRatio\":0.0152,\"weekCartRatio\":0.0038,"
                "\"isBrand\":false,\"isCategory\":true,\"manualWeight\":0,\"isSensitive\":false,"
                "\"rank\":3.14159265358979,\"version\":20240101}",
                thread, request, doc, thread, request, doc, doc);
  return text;
}

std::string bulkBody(int thread, int request, size_t targetBytes, int& docs) {
  std::string body;
  body.reserve(targetBytes + 1024);
  docs = 0;
  char action[160];
  while (body.size() < targetBytes) {
    std::snprintf(action, sizeof action,
                  "{\"index\":{\"_index\":\"search_suggest_index\",\"_id\":\"%08x%08x%016x\","
                  "\"_type\":\"search_suggest_type\"}}\n",
                  thread, request, docs);
    body += action;
    body += document(thread, request, docs);
    body += '\n';
    ++docs;
  }
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 50;
  const int requestsPerThread = argc > 2 ? std::atoi(argv[2]) : 4;
  const size_t bodyBytes = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 5 * 1024 * 1024;
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const char* given = std::getenv("SUGGEST_STANDIN_URL");
  std::unique_ptr<suggest::StandinProcess> own;
  if (given == nullptr || *given == '\0') {
    auto standin = suggest::StandinProcess::start();
    if (!standin.ok()) {
      std::fprintf(stderr, "%s\n", standin.error().text().c_str());
      return 1;
    }
    own = std::move(*standin);
  }
  const std::string base = own ? own->url() : std::string(given);
  const std::string url = base + "/_bulk";

  std::atomic<long long> docsSent{0}, bytesSent{0}, failures{0};
  std::barrier ready(threads + 1);
  std::vector<std::thread> clients;
  for (int t = 0; t < threads; ++t) {
    clients.emplace_back([&, t] {
      std::vector<std::string> bodies(requestsPerThread);
      std::vector<int> docs(requestsPerThread);
      for (int r = 0; r < requestsPerThread; ++r) bodies[r] = bulkBody(t, r, bodyBytes, docs[r]);
      CURL* curl = curl_easy_init();
      curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-ndjson");
      std::string reply;
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendTo);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
      ready.arrive_and_wait();
      for (int r = 0; r < requestsPerThread; ++r) {
        reply.clear();
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bodies[r].data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodies[r].size()));
        long status = 0;
        if (curl_easy_perform(curl) == CURLE_OK &&
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
            reply.find("\"errors\":false") != std::string::npos) {
          docsSent += docs[r];
          bytesSent += static_cast<long long>(bodies[r].size());
        } else {
          ++failures;
        }
      }
      ready.arrive_and_wait();
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
    });
  }
  ready.arrive_and_wait();  // every body is built
  const auto start = std::chrono::steady_clock::now();
  ready.arrive_and_wait();  // every request has its reply
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (std::thread& client : clients) client.join();

  auto stats = suggest::httpRequest("GET", base + "/_standin/stats");
  std::printf("es-standin ingest: %d connections x %d bulk requests of %.1f MB\n", threads, requestsPerThread,
              bodyBytes / 1048576.0);
  std::printf("  documents stored: %lld in %.3f s, failed requests: %lld\n", docsSent.load(), seconds,
              failures.load());
  std::printf("  rate: %.0f docs/s, %.1f MB/s\n", docsSent.load() / seconds, bytesSent.load() / seconds / 1048576.0);
  if (stats.ok()) std::printf("  stats: %.120s\n", stats->body.c_str());
  return failures.load() == 0 ? 0 : 1;
}
