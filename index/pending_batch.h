// The two lines of one index action and the batch of actions a worker has
// not yet committed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/index_request.h"
#include "support/error.h"

namespace suggest {

// The action line and the source line of one request, made once on the
// worker that took it and shared by every attempt that sends it.
struct RequestLines {
  std::string action;
  std::string source;

  // Both lines with their line feeds: what the request adds to a body.
  size_t bodyBytes() const { return action.size() + 1 + source.size() + 1; }
};
using RequestLinesPtr = std::shared_ptr<const RequestLines>;

// {"index":{"_index":...,"_id":...,"_type":...}}; empty members left out.
std::string makeActionLine(const IndexRequest& request);

// Both lines; fails when the document has no JSON form.
Result<RequestLinesPtr> serializeRequest(const IndexRequest& request);

class PendingBatch {
 public:
  void append(RequestLinesPtr request) { requests_.push_back(std::move(request)); }
  void clear();

  bool empty() const { return requests_.empty(); }
  size_t size() const { return requests_.size(); }
  const std::vector<RequestLinesPtr>& requests() const { return requests_; }

  // The exact length of the body; requests added since the last call are
  // measured now, each once.
  size_t estimatedBytes();

  // Action line, "\n", source line, "\n" for every request, in order.
  std::string body();

 private:
  std::vector<RequestLinesPtr> requests_;
  size_t estimate_ = 0;
  size_t measured_ = 0;  // how many requests the estimate covers
};

}  // namespace suggest
