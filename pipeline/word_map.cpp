#include "pipeline/word_map.h"

#include "support/mutex.h"
#include "support/page_release.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace suggest {

namespace {

// Key byte 0 picks the shard, so a slot keeps bytes 1..15 only ("the rest").
// dist is the slot's distance from the rest's home slot plus one; 0 marks an
// empty slot, so every digest, the all-zero one included, is a plain key.
struct Slot {
  uint8_t rest[15];
  uint8_t dist;
  int32_t value;
};
static_assert(sizeof(Slot) == 20);

constexpr unsigned kMaxDist = 255;  // the largest dist a byte holds
constexpr size_t kFirstSize = 16;
// A table grows by kGrowth when an insert would load it past
// kMaxLoadPercent: an insert moves entries up to the next empty slot, a walk
// that grows fast with the load, and every growth moves all entries.
constexpr size_t kMaxLoadPercent = 80;
constexpr double kGrowth = 1.5;
constexpr size_t kReleasedTableBytes = size_t{16} << 10;

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Two overlapping words cover the 15 bytes.
bool sameRest(const uint8_t* a, const uint8_t* b) { return load64(a) == load64(b) && load64(a + 7) == load64(b + 7); }

// Mixes all 15 bytes, so that keys agreeing in some bytes still spread.
uint64_t restHash(const uint8_t* rest) {
  const uint64_t a = load64(rest), b = load64(rest + 7);
  const uint64_t h = (a ^ (b * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

size_t homeSlot(const uint8_t* rest, size_t n) {
  return static_cast<size_t>((static_cast<unsigned __int128>(restHash(rest)) * n) >> 64);
}

// Robin Hood insertion of an entry known to be absent: an entry nearer its
// home than the one being placed gives up its slot and is placed further on,
// which keeps every probe sequence short and lets a miss stop at the first
// slot nearer its home than the probe. False when a distance would not fit
// its byte; carry then holds the one entry left out of the table.
bool place(std::vector<Slot>& table, Slot& carry) {
  const size_t n = table.size();
  size_t i = homeSlot(carry.rest, n);
  carry.dist = 1;
  for (;;) {
    Slot& s = table[i];
    if (s.dist == 0) {
      s = carry;
      return true;
    }
    if (s.dist < carry.dist) std::swap(s, carry);
    if (carry.dist == kMaxDist) return false;
    ++carry.dist;
    if (++i == n) i = 0;
  }
}

}  // namespace

struct alignas(64) WordMap::Shard {
  // This line is written by every look-up (the lock) and every insert.
  mutable Mutex mu;
  size_t used GUARDED_BY(mu) = 0;
  unsigned growths GUARDED_BY(mu) = 0;

  // This one only when the table grows, so that the hints prefetch() reads
  // from other threads stay in their caches.
  alignas(64) std::vector<Slot> slots GUARDED_BY(mu);  // capacity in use is slots.size()
  // Where this shard's sizes fall between two steps of kGrowth, set once
  // before the map is shared: spread over the shards, it keeps them from all
  // growing at the same moment, so that the map's memory per keyword stays
  // near its average instead of jumping by kGrowth at once.
  double phase = 0;
  // Where the table is and its size, for prefetch() only, which reads them
  // without the mutex: a stale pair costs a wasted fetch and nothing else.
  std::atomic<uintptr_t> hintSlots{0};
  std::atomic<size_t> hintSize{0};

  // The slot holding rest, or null.
  Slot* find(const uint8_t* rest) REQUIRES(mu) {
    const size_t n = slots.size();
    if (n == 0) return nullptr;
    size_t i = homeSlot(rest, n);
    for (unsigned d = 1;; ++d) {
      Slot& s = slots[i];
      if (s.dist < d) return nullptr;  // rest would have taken this slot
      if (s.dist == d && sameRest(s.rest, rest)) return &s;
      if (++i == n) i = 0;
    }
  }
  const Slot* find(const uint8_t* rest) const REQUIRES(mu) { return const_cast<Shard*>(this)->find(rest); }

  void insert(Slot entry) REQUIRES(mu) {
    ++used;
    if (slots.empty() || used * 100 > slots.size() * kMaxLoadPercent || !place(slots, entry)) grow(entry);
  }

  // Moves every entry and extra into the next larger table.
  void grow(Slot extra) REQUIRES(mu) {
    for (;;) {
      std::vector<Slot> table(nextSize());
      if (refill(table, extra)) {
        slots.swap(table);
        // Nothing asks for a block of the old table's size again: kept, the
        // shards' old tables would add up to twice the map. Only large ones
        // go back: each release stops the process's threads for a moment.
        if (table.size() * sizeof(Slot) >= kReleasedTableBytes) releasePages(table.data(), table.size() * sizeof(Slot));
        hintSlots.store(reinterpret_cast<uintptr_t>(slots.data()), std::memory_order_relaxed);
        hintSize.store(slots.size(), std::memory_order_relaxed);
        return;
      }
    }
  }

  size_t nextSize() REQUIRES(mu) {
    const size_t n = slots.size();
    const auto size = static_cast<size_t>(std::llround(kFirstSize * std::pow(kGrowth, growths++ + phase)));
    return size > n ? size : n + 1;
  }

  // The entries go over in the order of their homes, from the start of a
  // run of slots, and mostly keep that order in the larger table: each one
  // lands at or just after the one before instead of displacing a run.
  bool refill(std::vector<Slot>& table, Slot extra) REQUIRES(mu) {
    const size_t n = slots.size();
    size_t start = 0;
    while (start < n && slots[start].dist > 1) ++start;
    for (size_t k = 0; k < n; ++k) {
      Slot s = slots[start + k < n ? start + k : start + k - n];
      if (s.dist != 0 && !place(table, s)) return false;
    }
    return place(table, extra);
  }
};

WordMap::WordMap() : shards_(new Shard[kShards]) {
  for (size_t i = 0; i < kShards; ++i) shards_[i].phase = static_cast<double>(i) / kShards;
}
WordMap::~WordMap() = default;

bool WordMap::lookup(const KeywordDigest& key, int32_t& yearCount) const {
  const Shard& shard = shards_[key[0]];
  MutexLock lock(shard.mu);
  const Slot* s = shard.find(key.data() + 1);
  if (s == nullptr) return false;
  yearCount = s->value;
  return true;
}

void WordMap::prefetch(const KeywordDigest& key) const {
  const Shard& shard = shards_[key[0]];
  __builtin_prefetch(&shard.mu, 1);  // the lock writes its line
  const uintptr_t slots = shard.hintSlots.load(std::memory_order_relaxed);
  const size_t n = shard.hintSize.load(std::memory_order_relaxed);
  if (n == 0) return;
  // Integer arithmetic: the table may have moved, and a prefetch of any
  // address is harmless. Two lines from the home slot on: a look-up rarely
  // goes past them. (An insert may move entries further, up to the next
  // empty slot; more fetches per key would stall the callers that fetch a
  // whole group of keys at once.)
  const uintptr_t at = slots + homeSlot(key.data() + 1, n) * sizeof(Slot);
  __builtin_prefetch(reinterpret_cast<const void*>(at));
  __builtin_prefetch(reinterpret_cast<const void*>(at + 64));
}

bool WordMap::holdsAtLeast(const KeywordDigest& key, int32_t yearCount) const {
  int32_t held;
  return lookup(key, held) && held >= yearCount;
}

bool WordMap::recordIfLarger(const KeywordDigest& key, int32_t yearCount) {
  Shard& shard = shards_[key[0]];
  MutexLock lock(shard.mu);
  if (Slot* s = shard.find(key.data() + 1)) {
    if (s->value >= yearCount) return false;
    s->value = yearCount;
    return true;
  }
  Slot entry{};
  std::memcpy(entry.rest, key.data() + 1, sizeof entry.rest);
  entry.value = yearCount;
  shard.insert(entry);
  return true;
}

size_t WordMap::size() const {
  size_t n = 0;
  for (size_t i = 0; i < kShards; ++i) {
    MutexLock lock(shards_[i].mu);
    n += shards_[i].used;
  }
  return n;
}

size_t WordMap::bytesUsed() const {
  size_t bytes = sizeof(WordMap) + kShards * sizeof(Shard);
  for (size_t i = 0; i < kShards; ++i) {
    MutexLock lock(shards_[i].mu);
    bytes += shards_[i].slots.capacity() * sizeof(Slot);
  }
  return bytes;
}

}  // namespace suggest
