// Spare pieces of bulk bodies. A batch body is a row of segments of a fixed
// size; a committed batch gives its segments back here and the batches
// still filling take them again, so that the memory of one batch serves the
// next instead of fresh pages being touched for every batch.
#pragma once

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "support/error.h"
#include "support/mutex.h"

namespace suggest {

// take and give may be called from any number of threads at once.
class SegmentPool {
 public:
  static constexpr size_t kSegmentBytes = 256 * 1024;

  // With a reserve, a thread of the pool's own keeps up to that many spare
  // segments with their pages already touched, so that a batch taking a
  // fresh one does not meet its page faults while it holds its worker's
  // lock. The reserve grows with use: a pool asked for a few segments
  // touches no more than that.
  // Check started().
  explicit SegmentPool(size_t reserve = 0);
  ~SegmentPool();
  SegmentPool(const SegmentPool&) = delete;
  SegmentPool& operator=(const SegmentPool&) = delete;

  // An empty text whose capacity is at least kSegmentBytes.
  std::string take();
  // Keeps a segment for a later take(); one of another size is freed.
  void give(std::string segment);

  // Nothing, or why the reserve's thread could not be started ("starting the
  // body segment refiller: ...").
  const Status& started() const { return startError_; }

 private:
  void refill();
  size_t target() const REQUIRES(mu_) { return takes_ < reserve_ ? takes_ : reserve_; }

  const size_t reserve_;
  Mutex mu_;
  CondVar low_;  // with mu_: the reserve is short, or the pool is going
  std::vector<std::string> spare_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  size_t takes_ GUARDED_BY(mu_) = 0;
  std::thread refiller_;
  Status startError_;
};

}  // namespace suggest
