// Where the chunk worker hands its index requests: the bulk indexer in a run,
// a recording sink in tests.
#pragma once

#include "pipeline/index_request.h"

namespace suggest {

class RequestSink {
 public:
  virtual ~RequestSink() = default;
  // Returns once the request has been taken; never fails. Safe for
  // concurrent callers.
  virtual void add(IndexRequest request) = 0;
};

}  // namespace suggest
