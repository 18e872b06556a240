#include "index/segment_pool.h"

#include <utility>

namespace suggest {

std::string SegmentPool::take() {
  {
    MutexLock lock(mu_);
    if (!spare_.empty()) {
      std::string segment = std::move(spare_.back());
      spare_.pop_back();
      return segment;
    }
  }
  std::string segment;
  segment.reserve(kSegmentBytes);
  return segment;
}

void SegmentPool::give(std::string segment) {
  if (segment.capacity() < kSegmentBytes || segment.capacity() > 2 * kSegmentBytes) return;
  segment.clear();
  MutexLock lock(mu_);
  spare_.push_back(std::move(segment));
}

}  // namespace suggest
