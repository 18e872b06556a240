// Where the chunk worker hands its index requests: the bulk indexer in a run,
// a recording sink in tests.
#pragma once

#include <memory>

#include "pipeline/index_request.h"

namespace suggest {

// One caller's way into a sink: offer() may hold requests back so as to hand
// them over several at a time, and flush() hands over whatever it holds.
// Both return false when the sink takes nothing more; what is held back then,
// the request just offered included, is never sent (the sink still counts it
// as given). A stage is used by one thread at a time.
class RequestStage {
 public:
  virtual ~RequestStage() = default;
  virtual bool offer(const IndexRequest& request) = 0;
  virtual bool flush() = 0;
};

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

  // A stage for one caller; by default it hands each request straight to
  // offer().
  virtual std::unique_ptr<RequestStage> openStage() {
    class Direct : public RequestStage {
     public:
      explicit Direct(RequestSink& sink) : sink_(sink) {}
      bool offer(const IndexRequest& request) override { return sink_.offer(request); }
      bool flush() override { return sink_.accepting(); }

     private:
      RequestSink& sink_;
    };
    return std::make_unique<Direct>(*this);
  }
};

}  // namespace suggest
