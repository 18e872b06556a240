// Where the chunk worker hands its index requests: the bulk indexer in a run,
// a recording sink in tests.
#pragma once

#include "pipeline/index_request.h"

namespace suggest {

// Every member is safe for any number of concurrent callers.
class RequestSink {
 public:
  virtual ~RequestSink() = default;
  // Returns once the request has been taken; never fails.
  virtual void add(IndexRequest request) = 0;

  // Hands over a request that stays the caller's: the sink copies what it
  // keeps, so the caller may reuse the request and its buffers for its next
  // row. False when the sink takes nothing more (the cluster it writes to
  // was given up for lost): the caller stops handing off. By default a copy
  // goes to add().
  virtual bool offer(const IndexRequest& request) {
    add(request);
    return true;
  }

  // False once offer() refuses everything.
  virtual bool accepting() const { return true; }
};

}  // namespace suggest
