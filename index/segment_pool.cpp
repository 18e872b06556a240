#include "index/segment_pool.h"

#include <utility>

#include "support/thread_start.h"

namespace suggest {

SegmentPool::SegmentPool(size_t reserve) : reserve_(reserve) {
  if (reserve_ == 0) return;
  startError_ = startThread("the body segment refiller", refiller_, [this] { refill(); });
}

SegmentPool::~SegmentPool() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  low_.signalAll();
  if (refiller_.joinable()) refiller_.join();
}

std::string SegmentPool::take() {
  {
    MutexLock lock(mu_);
    ++takes_;
    const bool found = !spare_.empty();
    std::string segment;
    if (found) {
      segment = std::move(spare_.back());
      spare_.pop_back();
    }
    if (reserve_ > 0 && spare_.size() < target()) low_.signal();
    if (found) return segment;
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

void SegmentPool::refill() {
  for (;;) {
    {
      MutexLock lock(mu_);
      while (!stopping_ && spare_.size() >= target()) low_.wait(mu_);
      if (stopping_) return;
    }
    std::string segment;
    segment.resize(kSegmentBytes);  // touches every page
    segment.clear();
    MutexLock lock(mu_);
    spare_.push_back(std::move(segment));
  }
}

}  // namespace suggest
