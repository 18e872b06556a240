// The stand-in's documents: the exact source bytes of every document by
// index, type and id, in a sharded hash map so that many connections can
// write at once. Also the one type that each index accepts.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace suggest::standin {

struct StoredDoc {
  std::string source;
  int64_t version = 0;
  int64_t seqNo = 0;
};

struct WriteResult {
  int64_t version = 0;
  int64_t seqNo = 0;
  bool created = false;  // false: an existing document was replaced (or, for create, kept)
};

class DocumentStore {
 public:
  // Makes `type` the type of `index` when the index has none yet. Returns the
  // index's other type when it already has a different one.
  std::optional<std::string> claimType(std::string_view index, std::string_view type);
  bool hasIndex(std::string_view index) const;
  // Makes the index exist with no type yet: its first write claims one.
  void declareIndex(std::string_view index);
  // Removes the index, its type and every document of it.
  void dropIndex(std::string_view index);

  // Stores the source, replacing any document under the same id.
  WriteResult put(std::string_view index, std::string_view type, std::string_view id, std::string_view source);
  // Stores the source only when no document has the id; created is false
  // (and version the current one) when one does.
  WriteResult create(std::string_view index, std::string_view type, std::string_view id, std::string_view source);
  // Removes a document; created is true when it existed (then version is the
  // version of the deletion).
  WriteResult remove(std::string_view index, std::string_view type, std::string_view id);

  // Calls visit(type, id, source) for every document of the index, in no
  // order. visit runs under a shard's lock: it must not call the store.
  void forEachDocument(std::string_view index,
                       const std::function<void(std::string_view, std::string_view, std::string_view)>& visit) const;

  std::optional<StoredDoc> get(std::string_view index, std::string_view type, std::string_view id) const;
  int64_t count(std::string_view index) const;
  int64_t size() const;

  // Every document, sorted by index, type and id: a line
  // {"_index":..,"_type":..,"_id":..} and a line holding the source bytes.
  std::string dump() const;

  void clear();

 private:
  static constexpr size_t kShards = 128;
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<std::string, StoredDoc> docs;  // key: index \0 type \0 id
  };

  Shard& shardFor(std::string_view key) const;
  int64_t nextSeqNo() { return seqNo_.fetch_add(1, std::memory_order_relaxed); }

  mutable std::array<Shard, kShards> shards_;
  std::atomic<int64_t> seqNo_{0};

  mutable std::shared_mutex typesMutex_;
  std::unordered_map<std::string, std::string> types_;  // index -> its one type
};

}  // namespace suggest::standin
