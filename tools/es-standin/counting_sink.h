// The stand-in's counting mode, for benchmarks: a bulk body is not parsed as
// JSON. Each action line gives its "_id", which is counted once however often
// it comes, and its source line is skipped; every action is answered with a
// 201 item. Optionally it takes no more than a given number of documents a
// second, as a slow cluster would.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace suggest::standin {

// bulk() and the counts may be called from every connection's thread at once.
class CountingSink {
 public:
  // maxDocsPerSecond 0: no limit.
  explicit CountingSink(int64_t maxDocsPerSecond = 0) : maxDocsPerSecond_(maxDocsPerSecond) {}

  // Counts the actions of one bulk body and returns the reply; the reply
  // leaves once the body's documents fit under the rate limit.
  std::string bulk(std::string_view body);

  int64_t distinctIds() const;
  int64_t actions() const { return actions_.load(); }
  int64_t requests() const { return requests_.load(); }

 private:
  struct IdHash {
    uint64_t a = 0, b = 0;
  };
  // An open-addressing set of 128-bit id hashes; {0, 0} marks an empty slot.
  struct alignas(64) Shard {
    std::mutex mu;
    std::vector<IdHash> slots;
    size_t used = 0;
    void insert(const IdHash& h);
    void prefetch(const IdHash& h) const;
  };
  static constexpr size_t kShards = 1024;
  static IdHash hashId(std::string_view id);
  void pace(int64_t documents);

  const int64_t maxDocsPerSecond_;
  std::array<Shard, kShards> shards_;
  std::atomic<int64_t> actions_{0};
  std::atomic<int64_t> requests_{0};
  std::mutex paceMu_;
  std::chrono::steady_clock::time_point nextFree_{};
};

}  // namespace suggest::standin
