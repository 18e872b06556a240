#include "index/segment_pool.h"

#include <algorithm>
#include <utility>

#include "support/thread_start.h"

namespace suggest {

namespace {

bool pooledSize(const std::string& segment) {
  return segment.capacity() >= SegmentPool::kSegmentBytes && segment.capacity() <= 2 * SegmentPool::kSegmentBytes;
}

}  // namespace

SegmentPool::SegmentPool(size_t reserve, size_t limitBytes) : reserve_(reserve), limit_(limitBytes) {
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

size_t SegmentPool::limitNow() const {
  const size_t floor = limit_ / 4;
  return heldElsewhere_ < limit_ - floor ? limit_ - heldElsewhere_ : floor;
}

bool SegmentPool::within(size_t bytes) const {
  const size_t limit = limitNow();
  return held_.total() <= limit && bytes <= limit - held_.total();
}

bool SegmentPool::fits(size_t bytes) const { return held_.bodies == 0 || within(bytes); }

bool SegmentPool::makeRoom(size_t bytes) {
  while (!fits(bytes) && !spare_.empty()) {
    held_.bodies -= spare_.back().capacity();
    spare_.pop_back();  // freed
  }
  return fits(bytes);
}

void SegmentPool::charge(size_t BatchMemory::*part, size_t bytes) {
  held_.*part += bytes;
  peakParts_.*part = std::max(peakParts_.*part, held_.*part);
  peak_ = std::max(peak_, held_.total());
}

void SegmentPool::madeRoom() {
  ++rooms_;
  room_.signalAll();
}

std::string SegmentPool::take(size_t atLeast) {
  atLeast = std::max<size_t>(atLeast, 1);  // a segment, of the usual size
  std::string segment;
  uint64_t refusedAt;
  if (!tryTake(atLeast, 0, segment, refusedAt)) {
    segment.reserve(std::max(atLeast, kSegmentBytes));
    MutexLock lock(mu_);
    charge(&BatchMemory::bodies, segment.capacity());
  }
  return segment;
}

bool SegmentPool::tryTake(size_t atLeast, size_t listBytes, std::string& out, uint64_t& refusedAt) {
  const size_t fresh = std::max(atLeast, kSegmentBytes);  // the size of a segment made for it
  bool spareTaken = false;
  {
    MutexLock lock(mu_);
    if (atLeast > 0 && atLeast <= kSegmentBytes) {
      ++takes_;
      if (!spare_.empty()) {
        out = std::move(spare_.back());
        spare_.pop_back();
        spareTaken = true;
      }
      if (reserve_ > 0 && spare_.size() < target()) low_.signal();
    }
    const size_t needed = listBytes + (atLeast > 0 && !spareTaken ? fresh : 0);
    if (!makeRoom(needed)) {
      if (spareTaken) spare_.push_back(std::move(out));
      refusedAt = rooms_;
      return false;
    }
    charge(&BatchMemory::lists, listBytes);
    if (atLeast == 0 || spareTaken) return true;
    // Counted before the allocation, which is made without the lock.
    charge(&BatchMemory::bodies, fresh);
  }
  std::string segment;
  segment.reserve(fresh);
  MutexLock lock(mu_);
  // The allocator may round the capacity up: the account holds what it gave.
  charge(&BatchMemory::bodies, segment.capacity() - fresh);
  out = std::move(segment);
  return true;
}

void SegmentPool::give(std::string segment) {
  if (segment.capacity() < kSegmentBytes) return;  // not one of ours: never counted
  segment.clear();
  MutexLock lock(mu_);
  if (!pooledSize(segment) || held_.total() > limitNow()) {
    held_.bodies -= segment.capacity();
    std::string().swap(segment);  // freed
  } else {
    spare_.push_back(std::move(segment));
  }
  madeRoom();
}

void SegmentPool::chargeLists(size_t bytes) {
  MutexLock lock(mu_);
  charge(&BatchMemory::lists, bytes);
}

void SegmentPool::releaseLists(size_t bytes) {
  if (bytes == 0) return;
  MutexLock lock(mu_);
  held_.lists -= bytes;
  madeRoom();
}

void SegmentPool::waitForRoom(uint64_t seen) {
  MutexLock lock(mu_);
  while (rooms_ == seen) room_.wait(mu_);
}

void SegmentPool::giveWay(size_t heldElsewhere) {
  MutexLock lock(mu_);
  const bool roomGrows = heldElsewhere < heldElsewhere_;
  heldElsewhere_ = heldElsewhere;
  if (roomGrows) madeRoom();
}

size_t SegmentPool::currentLimit() const {
  MutexLock lock(mu_);
  return limitNow();
}

void SegmentPool::interruptWaits() {
  MutexLock lock(mu_);
  madeRoom();
}

bool SegmentPool::nearLimit() const {
  MutexLock lock(mu_);
  const size_t limit = limitNow();
  const size_t free = held_.total() < limit ? limit - held_.total() : 0;
  return free + spare_.size() * kSegmentBytes < limit / 8;
}

BatchMemory SegmentPool::held() const {
  MutexLock lock(mu_);
  return held_;
}

size_t SegmentPool::peakHeld() const {
  MutexLock lock(mu_);
  return peak_;
}

BatchMemory SegmentPool::peakParts() const {
  MutexLock lock(mu_);
  return peakParts_;
}

void SegmentPool::refill() {
  for (;;) {
    {
      MutexLock lock(mu_);
      // The reserve is made of memory the limit leaves free.
      while (!stopping_ && (spare_.size() >= target() || !within(kSegmentBytes))) low_.wait(mu_);
      if (stopping_) return;
      charge(&BatchMemory::bodies, kSegmentBytes);
    }
    std::string segment;
    segment.resize(kSegmentBytes);  // touches every page
    segment.clear();
    MutexLock lock(mu_);
    charge(&BatchMemory::bodies, segment.capacity() - kSegmentBytes);
    spare_.push_back(std::move(segment));
    madeRoom();
  }
}

}  // namespace suggest
