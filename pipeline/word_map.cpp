#include "pipeline/word_map.h"

#include "support/mutex.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace suggest {

namespace {

// A slot whose key is all zero bytes is empty; the one keyword whose digest
// is all zero (practically never met) is kept beside the table.
struct Slot {
  uint8_t key[16];
  int32_t value;
};
static_assert(sizeof(Slot) == 20);

bool isZero(const KeywordDigest& key) {
  for (uint8_t b : key) {
    if (b != 0) return false;
  }
  return true;
}

// Byte 0 picks the shard; all 16 bytes, mixed, pick the slot within it, so
// that keys agreeing in some bytes still spread.
uint64_t slotHash(const KeywordDigest& key) {
  uint64_t a, b;
  std::memcpy(&a, key.data(), sizeof a);
  std::memcpy(&b, key.data() + 8, sizeof b);
  uint64_t h = (a ^ (b * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

}  // namespace

struct alignas(64) WordMap::Shard {
  mutable Mutex mu;
  std::vector<Slot> slots GUARDED_BY(mu);  // capacity in use is slots.size()
  size_t used GUARDED_BY(mu) = 0;
  bool hasZeroKey GUARDED_BY(mu) = false;
  int32_t zeroKeyValue GUARDED_BY(mu) = 0;
  // Where the table is and its size, for prefetch() only, which reads them
  // without the mutex: a stale pair costs a wasted fetch and nothing else.
  std::atomic<uintptr_t> hintSlots{0};
  std::atomic<size_t> hintSize{0};

  static size_t slotIndex(const KeywordDigest& key, size_t n) {
    return static_cast<size_t>((static_cast<unsigned __int128>(slotHash(key)) * n) >> 64);
  }

  // The slot of key, or the empty slot where it would go.
  Slot* find(const KeywordDigest& key) REQUIRES(mu) {
    if (slots.empty()) return nullptr;
    size_t n = slots.size();
    size_t i = slotIndex(key, n);
    for (;;) {
      Slot& s = slots[i];
      if (std::memcmp(s.key, key.data(), 16) == 0) return &s;
      if (isEmpty(s)) return &s;
      if (++i == n) i = 0;
    }
  }
  const Slot* find(const KeywordDigest& key) const REQUIRES(mu) { return const_cast<Shard*>(this)->find(key); }

  static bool isEmpty(const Slot& s) {
    for (uint8_t b : s.key) {
      if (b != 0) return false;
    }
    return true;
  }

  void growIfFull() REQUIRES(mu) {
    size_t n = slots.size();
    if (n != 0 && (used + 1) * 10 <= n * 9) return;
    size_t grown = n < 16 ? 16 : n + n * 2 / 5;
    std::vector<Slot> old;
    old.swap(slots);
    slots.assign(grown, Slot{});
    slots.shrink_to_fit();
    hintSlots.store(reinterpret_cast<uintptr_t>(slots.data()), std::memory_order_relaxed);
    hintSize.store(slots.size(), std::memory_order_relaxed);
    for (const Slot& s : old) {
      if (isEmpty(s)) continue;
      KeywordDigest key;
      std::memcpy(key.data(), s.key, 16);
      *find(key) = s;
    }
  }
};

WordMap::WordMap() : shards_(new Shard[kShards]) {}
WordMap::~WordMap() = default;

bool WordMap::lookup(const KeywordDigest& key, int32_t& yearCount) const {
  const Shard& shard = shards_[key[0]];
  MutexLock lock(shard.mu);
  if (isZero(key)) {
    yearCount = shard.zeroKeyValue;
    return shard.hasZeroKey;
  }
  const Slot* s = shard.find(key);
  if (s == nullptr || Shard::isEmpty(*s)) return false;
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
  // address is harmless.
  const uintptr_t at = slots + Shard::slotIndex(key, n) * sizeof(Slot);
  __builtin_prefetch(reinterpret_cast<const void*>(at));
  __builtin_prefetch(reinterpret_cast<const void*>(at + sizeof(Slot) - 1));  // a slot may straddle two lines
}

bool WordMap::holdsAtLeast(const KeywordDigest& key, int32_t yearCount) const {
  int32_t held;
  return lookup(key, held) && held >= yearCount;
}

bool WordMap::recordIfLarger(const KeywordDigest& key, int32_t yearCount) {
  Shard& shard = shards_[key[0]];
  MutexLock lock(shard.mu);
  if (isZero(key)) {
    if (shard.hasZeroKey && shard.zeroKeyValue >= yearCount) return false;
    shard.hasZeroKey = true;
    shard.zeroKeyValue = yearCount;
    return true;
  }
  Slot* s = shard.find(key);
  if (s != nullptr && !Shard::isEmpty(*s)) {
    if (s->value >= yearCount) return false;
    s->value = yearCount;
    return true;
  }
  shard.growIfFull();
  s = shard.find(key);
  std::memcpy(s->key, key.data(), 16);
  s->value = yearCount;
  ++shard.used;
  return true;
}

size_t WordMap::size() const {
  size_t n = 0;
  for (size_t i = 0; i < kShards; ++i) {
    MutexLock lock(shards_[i].mu);
    n += shards_[i].used + (shards_[i].hasZeroKey ? 1 : 0);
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
