// Spare pieces of bulk bodies, and the account of the memory the batches
// hold. A batch body is a row of segments of a fixed size; a committed batch
// gives its segments back here and the batches still filling take them
// again, so that the memory of one batch serves the next instead of fresh
// pages being touched for every batch. With a limit, the pool counts
// everything the batches of its indexer hold (their segments, the spare ones
// here included, and the lists a batch keeps of its requests) and refuses
// what would pass the limit, so that memory does not grow with the number of
// batches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/error.h"
#include "support/mutex.h"

namespace suggest {

// What the batches of one pool hold, in bytes.
struct BatchMemory {
  size_t bodies = 0;  // segments, in batches or spare
  size_t lists = 0;   // the batches' lists of their requests
  size_t total() const { return bodies + lists; }
};

// Every member may be called from any number of threads at once.
class SegmentPool {
 public:
  static constexpr size_t kSegmentBytes = 256 * 1024;
  static constexpr size_t kNoLimit = SIZE_MAX;

  // With a reserve, a thread of the pool's own keeps up to that many spare
  // segments with their pages already touched, so that a batch taking a
  // fresh one does not meet its page faults while it holds its worker's
  // lock. The reserve grows with use: a pool asked for a few segments
  // touches no more than that; and it stays within the limit.
  // Check started().
  explicit SegmentPool(size_t reserve = 0, size_t limitBytes = kNoLimit);
  ~SegmentPool();
  SegmentPool(const SegmentPool&) = delete;
  SegmentPool& operator=(const SegmentPool&) = delete;

  // An empty text whose capacity is at least kSegmentBytes and atLeast,
  // counted whatever the limit says.
  std::string take(size_t atLeast = kSegmentBytes);
  // What one append needs, within the limit: with atLeast above 0 a segment
  // of at least that much (as take() gives) into out, and listBytes more of
  // a batch's request lists; both or neither. False, with refusedAt set to
  // the room count of the refusal (see waitForRoom), when even with the
  // spares let go it would pass the limit. While no batch holds a segment
  // it is always given, however large: no request is too large to be sent,
  // and lists kept from larger batches never stop every batch.
  bool tryTake(size_t atLeast, size_t listBytes, std::string& out, uint64_t& refusedAt);
  // Keeps a segment for a later take() while what the pool counts stays
  // within the limit; frees it otherwise, and frees one of another size.
  void give(std::string segment);

  // Bytes of a batch's request lists, counted whatever the limit says (for
  // lists that must grow where no one can wait), and given back.
  void chargeLists(size_t bytes);
  void releaseLists(size_t bytes);

  // The room count grows whenever memory is given back or let go, and with
  // interruptWaits(). Waits while it is still `seen`, the count of a refusal.
  void waitForRoom(uint64_t seen);
  // Ends every wait for room, now and until its caller has looked again.
  void interruptWaits();

  size_t limit() const { return limit_; }
  // Memory the run holds outside the batches for a while (rows read ahead
  // of their chunk tasks), which the batches give way to: while it is held
  // they keep to the limit less that memory, and to no less than a quarter
  // of the limit, so that they never stop the tasks that free it. Each call
  // says all that is held elsewhere now.
  void giveWay(size_t heldElsewhere);
  // The limit the batches keep to now.
  size_t currentLimit() const;
  // True when less than an eighth of the current limit is free or spare.
  bool nearLimit() const;
  BatchMemory held() const;
  // The most held at once, in all and of each part on its own.
  size_t peakHeld() const;
  BatchMemory peakParts() const;

  // Nothing, or why the reserve's thread could not be started ("starting the
  // body segment refiller: ...").
  const Status& started() const { return startError_; }

 private:
  void refill();
  size_t limitNow() const REQUIRES(mu_);
  size_t target() const REQUIRES(mu_) { return takes_ < reserve_ ? takes_ : reserve_; }
  bool within(size_t bytes) const REQUIRES(mu_);  // bytes more stay within the limit
  bool fits(size_t bytes) const REQUIRES(mu_);    // the same, or no batch holds a segment
  bool makeRoom(size_t bytes) REQUIRES(mu_);  // lets spares go until bytes fit
  void charge(size_t BatchMemory::*part, size_t bytes) REQUIRES(mu_);
  void madeRoom() REQUIRES(mu_);

  const size_t reserve_;
  const size_t limit_;
  mutable Mutex mu_;
  CondVar low_;   // with mu_: the reserve is short, or the pool is going
  CondVar room_;  // with mu_: memory was given back, or waits are interrupted
  std::vector<std::string> spare_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  size_t takes_ GUARDED_BY(mu_) = 0;
  BatchMemory held_ GUARDED_BY(mu_);
  BatchMemory peakParts_ GUARDED_BY(mu_);
  size_t peak_ GUARDED_BY(mu_) = 0;
  size_t heldElsewhere_ GUARDED_BY(mu_) = 0;
  uint64_t rooms_ GUARDED_BY(mu_) = 0;
  std::thread refiller_;
  Status startError_;
};

}  // namespace suggest
