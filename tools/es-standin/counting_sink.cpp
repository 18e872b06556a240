#include "tools/es-standin/counting_sink.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace suggest::standin {
namespace {

constexpr std::string_view kIdKey = "\"_id\":\"";
constexpr std::string_view kItem = "{\"index\":{\"status\":201}}";

uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 33);
}

}  // namespace

CountingSink::IdHash CountingSink::hashId(std::string_view id) {
  // Two independent 64-bit hashes: distinct ids practically never collide.
  uint64_t a = 0x9E3779B97F4A7C15ull, b = 0xC2B2AE3D27D4EB4Full;
  size_t i = 0;
  for (; i + 8 <= id.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, id.data() + i, 8);
    a = mix(a ^ w);
    b = mix(b + w * 0x9E3779B97F4A7C15ull);
  }
  uint64_t tail = id.size();
  for (; i < id.size(); ++i) tail = tail << 8 | static_cast<uint8_t>(id[i]);
  a = mix(a ^ tail);
  b = mix(b + tail * 0x9E3779B97F4A7C15ull);
  if (a == 0 && b == 0) a = 1;
  return {a, b};
}

// Only a hint: the table may grow meanwhile, which costs a wasted fetch.
void CountingSink::Shard::prefetch(const IdHash& h) const {
  if (!slots.empty()) __builtin_prefetch(&slots[h.b & (slots.size() - 1)]);
}

void CountingSink::Shard::insert(const IdHash& h) {
  if ((used + 1) * 10 > slots.size() * 7) {
    std::vector<IdHash> old(std::max<size_t>(1024, slots.size() * 2));
    old.swap(slots);
    used = 0;
    for (const IdHash& k : old) {
      if (k.a != 0 || k.b != 0) insert(k);
    }
  }
  const size_t mask = slots.size() - 1;
  for (size_t i = h.b & mask;; i = (i + 1) & mask) {
    IdHash& s = slots[i];
    if (s.a == h.a && s.b == h.b) return;
    if (s.a == 0 && s.b == 0) {
      s = h;
      ++used;
      return;
    }
  }
}

std::string CountingSink::bulk(std::string_view body) {
  // Action lines and source lines alternate; only the action lines are read.
  std::vector<IdHash> ids;
  ids.reserve(body.size() / 256);
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = body.find('\n', pos);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view action = body.substr(pos, end - pos);
    const size_t at = action.find(kIdKey);
    if (at != std::string_view::npos) {
      const size_t start = at + kIdKey.size();
      const size_t close = action.find('"', start);
      ids.push_back(hashId(action.substr(start, close == std::string_view::npos ? close : close - start)));
    } else {
      ids.push_back(hashId(std::to_string(actions_.fetch_add(1) + (int64_t{1} << 62))));  // no id: a new one
    }
    const size_t sourceEnd = body.find('\n', end + 1);
    pos = sourceEnd == std::string_view::npos ? body.size() : sourceEnd + 1;
  }
  // One lock per shard and request, not per id: the ids are grouped by
  // shard (a counting sort), and each group inserted under one lock with the
  // slots of the next few ids fetched ahead, since the tables outgrow the caches.
  std::vector<uint32_t> start(kShards + 1, 0);
  for (const IdHash& h : ids) ++start[h.a % kShards + 1];
  for (size_t s = 0; s < kShards; ++s) start[s + 1] += start[s];
  std::vector<IdHash> grouped(ids.size());
  {
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (const IdHash& h : ids) grouped[next[h.a % kShards]++] = h;
  }
  constexpr size_t kAhead = 8;
  for (size_t s = 0; s < kShards; ++s) {
    if (start[s] == start[s + 1]) continue;
    Shard& shard = shards_[s];
    std::lock_guard<std::mutex> lock(shard.mu);
    const size_t end = start[s + 1];
    for (size_t i = start[s]; i < end && i < start[s] + kAhead; ++i) shard.prefetch(grouped[i]);
    for (size_t i = start[s]; i < end; ++i) {
      if (i + kAhead < end) shard.prefetch(grouped[i + kAhead]);
      shard.insert(grouped[i]);
    }
  }
  actions_.fetch_add(static_cast<int64_t>(ids.size()));
  requests_.fetch_add(1);
  pace(static_cast<int64_t>(ids.size()));

  std::string reply;
  reply.reserve(48 + ids.size() * (kItem.size() + 1));
  reply += "{\"took\":0,\"errors\":false,\"items\":[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) reply += ',';
    reply += kItem;
  }
  reply += "]}";
  return reply;
}

// Each request books the time its documents take at the limit, after the
// requests booked before it, and waits for the end of its booking.
void CountingSink::pace(int64_t documents) {
  if (maxDocsPerSecond_ <= 0) return;
  const auto cost = std::chrono::nanoseconds(documents * 1000000000 / maxDocsPerSecond_);
  std::chrono::steady_clock::time_point done;
  {
    std::lock_guard<std::mutex> lock(paceMu_);
    nextFree_ = std::max(nextFree_, std::chrono::steady_clock::now()) + cost;
    done = nextFree_;
  }
  std::this_thread::sleep_until(done);
}

int64_t CountingSink::distinctIds() const {
  int64_t n = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(shard.mu));
    n += static_cast<int64_t>(shard.used);
  }
  return n;
}

}  // namespace suggest::standin
