// The requests a worker has taken and not yet committed, kept as the body of
// the bulk request they will make.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/action_line.h"
#include "index/action_target.h"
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

// A batch is one buffer: each request is serialised once, straight into the
// body, so the body needs no second copy and a request costs no allocation
// of its own. Requests are told apart by where each one ends.
class PendingBatch {
 public:
  // The buffer is reserved once at this size (the body's limit plus room
  // for the request that crosses it), so that it does not grow by doubling.
  explicit PendingBatch(size_t reserveBytes = 0, ActionTarget target = {})
      : reserveBytes_(reserveBytes), actionLine_(target) {}

  // Serialises the request onto the end of the batch; fails, leaving the
  // batch as it was, when the document has no JSON form.
  Status append(const IndexRequest& request);

  // Appends lines made by appendRequestLines for the request with this key.
  void appendLines(std::string_view lines, const RequestKey& key);

  // Moves every request of other onto the end of this batch, in order, and
  // empties other.
  void takeAll(PendingBatch& other);

  // Exchanges the contents of two batches; each keeps its own reserve size
  // and target.
  void swapContents(PendingBatch& other) noexcept {
    body_.swap(other.body_);
    ends_.swap(other.ends_);
    keys_.swap(other.keys_);
  }

  bool empty() const { return ends_.empty(); }
  size_t size() const { return ends_.size(); }

  // The exact length of the body: each request was measured as it was
  // serialised.
  size_t estimatedBytes() const { return body_.size(); }

  // Action line, "\n", source line, "\n" for every request, in order.
  std::string_view body() const { return body_; }

  // The lines of the request at position i.
  std::string_view request(size_t i) const;
  const RequestKey& key(size_t i) const { return keys_[i]; }

  // Keeps only the requests at the given positions (ascending), in order.
  // The buffer keeps its size: a worker fills it again and again.
  void keepOnly(const std::vector<size_t>& positions);

  // Empties the batch and releases its buffer.
  void clear();

 private:
  size_t reserveBytes_;
  ActionLine actionLine_;
  std::string body_;
  std::vector<size_t> ends_;  // where each request's lines end in body_
  std::vector<RequestKey> keys_;  // one per request, in order
};

}  // namespace suggest
