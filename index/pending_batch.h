// The requests a worker has taken and not yet committed, kept as the body of
// the bulk request they will make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/action_line.h"
#include "index/action_target.h"
#include "index/segment_pool.h"
#include "pipeline/doc_id.h"
#include "pipeline/index_request.h"
#include "support/error.h"

namespace suggest {

// Appends the action line, "\n", the source line and "\n" of the request:
// what it adds to a body. Fails, leaving out as it was, when the document
// has no JSON form.
Status appendRequestLines(const ActionLine& actionLine, const IndexRequest& request, std::string& out);
// The same, the action line made for this one request.
Status appendRequestLines(const ActionTarget& target, const IndexRequest& request, std::string& out);

// What a batch remembers of each request to tell whether a larger count of
// its keyword has come since: its keyword's digest (the document identity read
// back from its hex form) and its yearly count.
struct RequestKey {
  KeywordDigest digest{};
  int32_t yearCount = 0;
  bool known = false;  // false: the id is not a digest, nothing supersedes it

  static RequestKey of(const IndexRequest& request);
};

// A batch is its body, kept as a row of segments (see SegmentPool): each
// request is serialised once, its lines never split between two segments,
// and sent from there without a copy into one buffer. A request costs no
// allocation of its own. Requests are told apart by where each one ends.
//
// A batch is not safe for concurrent use: its owner serialises every call
// (the bulk indexer's worker mutex for a filling batch, the worker's own
// thread for the one it commits). Batches of one pool may be used by
// different threads at once.
class PendingBatch {
 public:
  // Segments come from the pool and go back to it, and the pool counts the
  // batch's lists of its requests too; without a pool they are allocated
  // for the batch alone. The lists grow by half again up to expectedRequests
  // entries (and on past it) as a batch fills, and keep what they reached
  // when it empties; a batch that never held a request holds none.
  explicit PendingBatch(SegmentPool* pool = nullptr, ActionTarget target = {}, size_t expectedRequests = 0)
      : pool_(pool), actionLine_(target), expectedRequests_(expectedRequests) {}
  ~PendingBatch() { clear(); }
  PendingBatch(const PendingBatch&) = delete;
  PendingBatch& operator=(const PendingBatch&) = delete;

  // Serialises the request onto the end of the batch; fails, leaving the
  // batch as it was, when the document has no JSON form.
  Status append(const IndexRequest& request);

  // Appends lines made by appendRequestLines for the request with this key,
  // taking the memory it needs whatever the pool's limit says.
  void appendLines(std::string_view lines, const RequestKey& key);

  // True when lines of this length can be appended without more memory.
  bool hasRoomFor(size_t lineBytes) const {
    return !segments_.empty() && segments_.back().capacity() - segments_.back().size() >= lineBytes &&
           entries_.size() < entries_.capacity();
  }
  // Takes from the pool, within its limit, what appending lines of this
  // length needs: a segment with room for them, room in the lists; all of
  // it or nothing. False, with refusedAt set for SegmentPool::waitForRoom,
  // when the limit refuses.
  bool makeRoomFor(size_t lineBytes, uint64_t& refusedAt);

  // Moves every request of other onto the end of this batch, in order, and
  // empties other. Both must share one pool.
  void takeAll(PendingBatch& other);

  // Exchanges the contents of two batches of one pool.
  void swapContents(PendingBatch& other) noexcept {
    segments_.swap(other.segments_);
    entries_.swap(other.entries_);
    std::swap(bytes_, other.bytes_);
    std::swap(listBytes_, other.listBytes_);
  }

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

  // The exact length of the body: each request was measured as it was
  // serialised.
  size_t estimatedBytes() const { return bytes_; }

  // The body, in the order it is sent: action line, "\n", source line, "\n"
  // for every request.
  std::vector<std::string_view> bodyParts() const;
  // The same, joined into one text.
  std::string bodyText() const;

  // The lines of the request at position i.
  std::string_view request(size_t i) const;
  // Its key; the digest is read back from the id in its action line.
  RequestKey key(size_t i) const;

  // Keeps only the requests at the given positions (ascending), in order;
  // the segments it no longer needs go back to the pool.
  void keepOnly(const std::vector<size_t>& positions);

  // Empties the batch; its segments go back to the pool and its lists are
  // freed.
  void clear();

 private:
  // Where a request's lines end (in which segment, and at which offset),
  // and of its key what its lines do not hold as they are: 16 bytes a
  // request, where the whole key would double them.
  struct Entry {
    uint32_t segment;
    uint32_t end;
    int32_t yearCount;
    bool known;
  };

  // bounded: within the pool's limit, else false with refusedAt set.
  bool makeRoom(size_t lineBytes, bool bounded, uint64_t& refusedAt);
  void syncListCharge();  // the pool counts what entries_ holds
  void releaseSegmentsFrom(size_t first);

  SegmentPool* const pool_;
  ActionLine actionLine_;
  const size_t expectedRequests_;
  std::vector<std::string> segments_;
  std::vector<Entry> entries_;  // one per request, in order
  size_t bytes_ = 0;
  size_t listBytes_ = 0;  // of entries_, as the pool counts it
  std::string scratch_;  // append()'s lines before they are placed
};

}  // namespace suggest
