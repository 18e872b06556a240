// wordMap: for each cleaned keyword sent to the index, the yearly count of
// the record last sent for it. Shared by all chunk tasks.
//
// Keys are the 16-byte MD5 digests of the cleaned keywords, so an entry is 20
// bytes whatever the keyword's length; the map is split into 256 shards, each
// a Robin Hood open-addressing table under its own mutex, in which a miss
// stops within a few slots of its home. A table grows by 1.5x at a load of
// 0.8, and the shards' sizes are staggered so that they do not all grow at
// once: the map then holds about 20 / 0.8 x 0.5 / ln 1.5 = 30.8 bytes per
// keyword, under 32 once the fixed 32 KiB of shards is spread over fifty
// thousand keywords or so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pipeline/doc_id.h"

namespace suggest {

// Every member may be called from any number of threads at once.
class WordMap {
 public:
  WordMap();
  ~WordMap();
  WordMap(const WordMap&) = delete;
  WordMap& operator=(const WordMap&) = delete;

  // True when the map holds the keyword with a count >= yearCount.
  bool holdsAtLeast(const KeywordDigest& key, int32_t yearCount) const;

  // Records yearCount and returns true when the keyword is absent or held
  // with a smaller count; otherwise leaves it and returns false. Atomic.
  bool recordIfLarger(const KeywordDigest& key, int32_t yearCount);

  // The count held for the keyword, if any.
  bool lookup(const KeywordDigest& key, int32_t& yearCount) const;

  // Starts fetching the memory a look-up of the keyword will touch, so that
  // work done meanwhile hides the cache misses. Changes nothing.
  void prefetch(const KeywordDigest& key) const;

  size_t size() const;
  // Bytes of memory held by the map, its own object included.
  size_t bytesUsed() const;

 private:
  struct Shard;
  static constexpr size_t kShards = 256;
  std::unique_ptr<Shard[]> shards_;
};

}  // namespace suggest
