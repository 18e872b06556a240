// Spare pieces of bulk bodies. A batch body is a row of segments of a fixed
// size; a committed batch gives its segments back here and the batches
// still filling take them again, so that the memory of one batch serves the
// next instead of fresh pages being touched for every batch.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/mutex.h"

namespace suggest {

// take and give may be called from any number of threads at once.
class SegmentPool {
 public:
  static constexpr size_t kSegmentBytes = 256 * 1024;

  SegmentPool() = default;
  SegmentPool(const SegmentPool&) = delete;
  SegmentPool& operator=(const SegmentPool&) = delete;

  // An empty text whose capacity is at least kSegmentBytes.
  std::string take();
  // Keeps a segment for a later take(); one of another size is freed.
  void give(std::string segment);

 private:
  Mutex mu_;
  std::vector<std::string> spare_ GUARDED_BY(mu_);
};

}  // namespace suggest
