// The bulk indexer under load, against a stand-in node, beside the reference
// it replaced (bench/reference/mailbox_indexer.h: a futex mailbox per worker,
// serialising on the worker):
//   1. hand-off: senders add requests to 50 workers; the documents have no
//      JSON form, so that they are dropped right after the hand-off and only
//      the hand-off itself is measured; prints adds per second;
//   2. end to end: documents shaped like suggestion records go through 50
//      workers with the system's commit rules to the stand-in, up to the last
//      flush; prints documents per second, the CPU time the process spent
//      and, for the indexer, the most its batches held against their limit.
// Prints figures only; the exit status is 1 only when documents went missing.
//
//   indexer_bench [handoff-adds=1000000] [documents=1000000]
#include <fmt/format.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "bench/reference/mailbox_indexer.h"
#include "index/bulk_indexer.h"
#include "index/es_client.h"
#include "tests/support/standin_process.h"

namespace suggest {
namespace {

using Clock = std::chrono::steady_clock;

// A request like those of a run: a mixed Chinese and Latin keyword, its
// pinyin, counts, ratios and a rank; distinct per number.
IndexRequest realisticRequest(int64_t n) {
  static const char* const kStems[] = {"连衣裙", "gucci 包包", "运动鞋 男", "iphone 15 pro 手机壳", "保温杯",
                                       "儿童 玩具", "nike air", "蓝牙耳机"};
  static const char* const kPinyin[] = {"lianyiqun", "gucci baobao", "yundongxie nan", "iphone 15 pro shoujike",
                                        "baowenbei", "ertong wanju", "nike air", "lanyaerji"};
  const size_t stem = static_cast<size_t>(n) % std::size(kStems);
  IndexRequest r;
  r.id = fmt::format("{:032x}", static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull);
  r.document.Keyword = fmt::format("{} {}", kStems[stem], n);
  r.document.KeywordPinYin = fmt::format("{} {}", kPinyin[stem], n);
  r.document.YearCount = static_cast<int32_t>(1000 + n % 90000);
  r.document.YearClickCount = static_cast<int32_t>(300 + n % 7000);
  r.document.YearCartCount = static_cast<int32_t>(20 + n % 900);
  r.document.WeekCount = static_cast<int32_t>(10 + n % 2000);
  r.document.WeekClickCount = static_cast<int32_t>(3 + n % 150);
  r.document.WeekCartCount = static_cast<int32_t>(n % 20);
  r.document.YearClickRatio = r.document.YearClickCount / static_cast<double>(r.document.YearCount);
  r.document.YearCartRatio = r.document.YearCartCount / static_cast<double>(r.document.YearCount);
  r.document.WeekClickRatio = r.document.WeekClickCount / static_cast<double>(r.document.WeekCount);
  r.document.WeekCartRatio = r.document.WeekCartCount / static_cast<double>(r.document.WeekCount);
  r.document.IsCategory = n % 7 == 0;
  r.document.WordRank = 1.0 + static_cast<double>(n % 1000) / 7.0;
  r.document.KeywordVersion = "20240101";
  return r;
}

// Runs `senders` threads that add requests first..first+count-1 between them,
// and returns the seconds from the common start until `finish` returned.
template <typename Indexer, typename Finish>
double runSenders(Indexer& indexer, int senders, int64_t count, bool prebuilt, Finish finish) {
  // Pre-built requests without a JSON form measure the hand-off alone;
  // otherwise each sender builds its requests as a chunk task would.
  std::barrier start(senders + 1);
  std::vector<std::thread> threads;
  for (int s = 0; s < senders; ++s) {
    threads.emplace_back([&, s] {
      const int64_t begin = count * s / senders, end = count * (s + 1) / senders;
      std::vector<IndexRequest> pool;
      if (prebuilt) {
        for (int64_t n = begin; n < std::min(end, begin + 64); ++n) pool.push_back(realisticRequest(n));
        for (IndexRequest& r : pool) r.document.WordRank = std::nan("");
      }
      start.arrive_and_wait();
      for (int64_t n = begin; n < end; ++n) {
        indexer.add(prebuilt ? pool[static_cast<size_t>(n - begin) % pool.size()] : realisticRequest(n));
      }
    });
  }
  start.arrive_and_wait();
  const auto t0 = Clock::now();
  for (std::thread& t : threads) t.join();
  finish();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void quiet(std::string_view) {}

// CPU seconds of the whole process so far.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <typename Indexer>
void handoff(const char* name, const std::shared_ptr<EsClient>& client, int senders, int64_t adds) {
  BulkIndexerOptions o;
  o.output = quiet;
  Indexer indexer(client, o);
  const double cpu = processCpuSeconds();
  const double seconds = runSenders(indexer, senders, adds, true, [] {});
  const IndexerCounts c = indexer.counts();
  std::printf("%-9s hand-off: %d senders -> %d workers: %lld adds in %.3f s = %.0f adds/s, %.2f us CPU each "
              "(dropped %lld)\n",
              name, senders, o.workers, static_cast<long long>(adds), seconds, adds / seconds,
              (processCpuSeconds() - cpu) * 1e6 / adds, static_cast<long long>(c.droppedNoJson));
}

template <typename Indexer>
bool endToEnd(const char* name, StandinProcess& standin, const std::shared_ptr<EsClient>& client, int senders,
              int64_t documents) {
  if (!standin.control("POST", "/_standin/reset").ok()) std::fprintf(stderr, "stand-in reset failed\n");
  std::atomic<int64_t> commits{0}, failures{0};
  BulkIndexerOptions o;
  o.output = [&](std::string_view line) { ++(line.starts_with("commit successfully") ? commits : failures); };
  Indexer indexer(client, o);
  const double cpu = processCpuSeconds();
  const double seconds = runSenders(indexer, senders, documents, false, [&] { indexer.flush(); });
  const IndexerCounts c = indexer.counts();
  std::string memory;
  if constexpr (requires { indexer.memory(); }) {
    const IndexerMemory m = indexer.memory();
    memory = fmt::format("; batches held at most {:.1f} of {:.1f} MiB", m.peak / 1048576.0, m.limit / 1048576.0);
  }
  std::printf("%-9s end to end: %d senders, %lld documents in %.3f s = %.0f docs/s, %.2f us CPU each "
              "(stand-in excluded); %lld commits, %lld failed, delivered %lld%s\n",
              name, senders, static_cast<long long>(documents), seconds, documents / seconds,
              (processCpuSeconds() - cpu) * 1e6 / documents, static_cast<long long>(commits.load()),
              static_cast<long long>(failures.load()), static_cast<long long>(c.delivered), memory.c_str());
  return c.delivered == documents;
}

int run(int64_t handoffAdds, int64_t documents) {
  auto standin = StandinProcess::start();
  if (!standin.ok()) {
    std::fprintf(stderr, "%s\n", standin.error().text().c_str());
    return 1;
  }
  auto client = EsClient::connect({(*standin)->url()});
  if (!client.ok()) {
    std::fprintf(stderr, "%s\n", client.error().text().c_str());
    return 1;
  }
  std::printf("hardware threads: %u\n", std::thread::hardware_concurrency());
  for (int senders : {8, 64}) {
    handoff<BulkIndexer>("indexer", *client, senders, handoffAdds);
    handoff<reference::MailboxIndexer>("reference", *client, senders, handoffAdds);
  }
  bool complete = true;
  for (int senders : {8, 64}) {
    complete = endToEnd<BulkIndexer>("indexer", **standin, *client, senders, documents) && complete;
    complete = endToEnd<reference::MailboxIndexer>("reference", **standin, *client, senders, documents) && complete;
  }
  return complete ? 0 : 1;
}

}  // namespace
}  // namespace suggest

int main(int argc, char** argv) {
  const int64_t handoffAdds = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const int64_t documents = argc > 2 ? std::atoll(argv[2]) : 1000000;
  return suggest::run(handoffAdds, documents);
}
