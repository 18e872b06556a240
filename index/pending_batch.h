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
class PendingBatch {
 public:
  // Segments come from the pool and go back to it; without a pool they are
  // allocated for the batch alone. expectedRequests sizes the lists of
  // request ends and keys once, so that they do not grow by copying.
  explicit PendingBatch(SegmentPool* pool = nullptr, ActionTarget target = {}, size_t expectedRequests = 0)
      : pool_(pool), actionLine_(target), expectedRequests_(expectedRequests) {}
  ~PendingBatch() { clear(); }
  PendingBatch(const PendingBatch&) = delete;
  PendingBatch& operator=(const PendingBatch&) = delete;

  // Serialises the request onto the end of the batch; fails, leaving the
  // batch as it was, when the document has no JSON form.
  Status append(const IndexRequest& request);

  // Appends lines made by appendRequestLines for the request with this key.
  void appendLines(std::string_view lines, const RequestKey& key);

  // Moves every request of other onto the end of this batch, in order, and
  // empties other. Both must share one pool.
  void takeAll(PendingBatch& other);

  // Exchanges the contents of two batches of one pool.
  void swapContents(PendingBatch& other) noexcept {
    segments_.swap(other.segments_);
    places_.swap(other.places_);
    keys_.swap(other.keys_);
    std::swap(bytes_, other.bytes_);
  }

  bool empty() const { return places_.empty(); }
  size_t size() const { return places_.size(); }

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
  const RequestKey& key(size_t i) const { return keys_[i]; }

  // Keeps only the requests at the given positions (ascending), in order;
  // the segments it no longer needs go back to the pool.
  void keepOnly(const std::vector<size_t>& positions);

  // Empties the batch; its segments go back to the pool.
  void clear();

 private:
  // Where a request's lines end: in which segment, and at which offset.
  struct Place {
    uint32_t segment;
    uint32_t end;
  };

  std::string newSegment(size_t atLeast);
  void releaseSegmentsFrom(size_t first);
  void reserveLists();

  SegmentPool* const pool_;
  ActionLine actionLine_;
  const size_t expectedRequests_;
  std::vector<std::string> segments_;
  std::vector<Place> places_;     // one per request, in order
  std::vector<RequestKey> keys_;  // one per request, in order
  size_t bytes_ = 0;
  std::string scratch_;  // append()'s lines before they are placed
};

}  // namespace suggest
