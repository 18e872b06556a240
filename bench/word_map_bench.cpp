// Cost of the word map's look-ups and inserts on a million keywords: the
// path of a new keyword (a look-up that misses, then the insert), look-ups
// that hit and that miss in a full map, and whole streams of rows handled as
// the chunk worker handles them, from one to eight threads at once.
//
// Each iteration goes through the whole stream of keys; the "per_key"
// counter is the time per key (real time for the threaded streams).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "pipeline/doc_id.h"
#include "pipeline/word_map.h"

namespace suggest {
namespace {

constexpr size_t kKeys = 1'000'000;

// Random digests stand for MD5 digests: both are uniform bytes.
std::vector<KeywordDigest> randomDigests(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<KeywordDigest> keys(n);
  for (KeywordDigest& k : keys) {
    const uint64_t a = rng(), b = rng();
    std::memcpy(k.data(), &a, 8);
    std::memcpy(k.data() + 8, &b, 8);
  }
  return keys;
}

const std::vector<KeywordDigest>& distinctKeys() {
  static const std::vector<KeywordDigest> keys = randomDigests(kKeys, 1);
  return keys;
}

const std::vector<KeywordDigest>& absentKeys() {
  static const std::vector<KeywordDigest> keys = randomDigests(kKeys, 2);
  return keys;
}

// A map holding every distinct key, and the keys again in another order.
struct FullMap {
  WordMap map;
  std::vector<KeywordDigest> shuffled;
  FullMap() {
    for (const KeywordDigest& k : distinctKeys()) map.recordIfLarger(k, 1);
    shuffled = distinctKeys();
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(3));
  }
};

const FullMap& fullMap() {
  static const FullMap full;
  return full;
}

// Rows as a run reads them: about one in five repeats an earlier keyword,
// with a count that is as often larger as smaller.
struct Row {
  KeywordDigest key;
  int32_t yearCount;
};

const std::vector<Row>& rows() {
  static const std::vector<Row> rows = [] {
    std::mt19937_64 rng(4);
    const std::vector<KeywordDigest>& keys = distinctKeys();
    std::vector<Row> out;
    out.reserve(kKeys);
    size_t fresh = 0;
    while (out.size() < kKeys) {
      const bool repeat = fresh > 0 && rng() % 5 == 0;
      const KeywordDigest& k = repeat ? keys[rng() % fresh] : keys[fresh++];
      out.push_back(Row{k, static_cast<int32_t>(rng() % 100000)});
    }
    return out;
  }();
  return rows;
}

void setPerKey(benchmark::State& state, size_t keys) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys));
  state.counters["per_key"] =
      benchmark::Counter(static_cast<double>(keys), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

// The new-keyword path into a map that grows from empty to a million keys.
void BM_NewKeyword(benchmark::State& state) {
  const std::vector<KeywordDigest>& keys = distinctKeys();
  double bytesPerKey = 0;
  for (auto _ : state) {
    auto map = std::make_unique<WordMap>();
    for (const KeywordDigest& k : keys) {
      if (!map->holdsAtLeast(k, 7)) benchmark::DoNotOptimize(map->recordIfLarger(k, 7));
    }
    state.PauseTiming();  // the map's memory is freed outside the figure
    bytesPerKey = static_cast<double>(map->bytesUsed()) / static_cast<double>(map->size());
    map.reset();
    state.ResumeTiming();
  }
  setPerKey(state, keys.size());
  state.counters["bytes_per_key"] = bytesPerKey;
}
BENCHMARK(BM_NewKeyword)->Unit(benchmark::kMillisecond);

void BM_HitLookup(benchmark::State& state) {
  const FullMap& full = fullMap();
  for (auto _ : state) {
    for (const KeywordDigest& k : full.shuffled) {
      int32_t held;
      benchmark::DoNotOptimize(full.map.lookup(k, held));
    }
  }
  setPerKey(state, full.shuffled.size());
}
BENCHMARK(BM_HitLookup)->Unit(benchmark::kMillisecond);

void BM_MissLookup(benchmark::State& state) {
  const FullMap& full = fullMap();
  const std::vector<KeywordDigest>& absent = absentKeys();
  for (auto _ : state) {
    for (const KeywordDigest& k : absent) benchmark::DoNotOptimize(full.map.holdsAtLeast(k, 0));
  }
  setPerKey(state, absent.size());
}
BENCHMARK(BM_MissLookup)->Unit(benchmark::kMillisecond);

// The rows split among state.range(0) threads into one fresh map, each row
// as the chunk worker and the indexer take it: its slots fetched ahead one
// row early, the look-up, the insert when the map holds no larger count, and
// the indexer's supersede look-up.
void BM_RowsFromThreads(benchmark::State& state) {
  const std::vector<Row>& all = rows();
  const size_t threads = static_cast<size_t>(state.range(0));
  double bytesPerKey = 0;
  for (auto _ : state) {
    auto owned = std::make_unique<WordMap>();
    WordMap& map = *owned;
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        const size_t begin = all.size() * t / threads, end = all.size() * (t + 1) / threads;
        for (size_t i = begin; i < end; ++i) {
          if (i + 1 < end) map.prefetch(all[i + 1].key);
          const Row& r = all[i];
          if (map.holdsAtLeast(r.key, r.yearCount)) continue;
          if (!map.recordIfLarger(r.key, r.yearCount)) continue;
          int32_t held;
          benchmark::DoNotOptimize(map.lookup(r.key, held));
        }
      });
    }
    for (std::thread& t : pool) t.join();
    state.PauseTiming();
    bytesPerKey = static_cast<double>(map.bytesUsed()) / static_cast<double>(map.size());
    owned.reset();
    state.ResumeTiming();
  }
  setPerKey(state, all.size());
  state.counters["bytes_per_key"] = bytesPerKey;
}
BENCHMARK(BM_RowsFromThreads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace suggest

BENCHMARK_MAIN();
