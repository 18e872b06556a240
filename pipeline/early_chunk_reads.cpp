#include "pipeline/early_chunk_reads.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "pipeline/statistics_source.h"
#include "support/thread_start.h"

namespace suggest {

EarlyChunkReads::EarlyChunkReads(MysqlPool& pool, int threads, size_t byteBudget,
                                 std::function<void(size_t)> keptChanged)
    : pool_(pool), byteBudget_(byteBudget), keptChanged_(std::move(keptChanged)) {
  // The threads wait for the lock before their first read: a start that
  // fails leaves no read begun.
  MutexLock lock(mu_);
  threads_.reserve(static_cast<size_t>(std::max(threads, 0)));
  for (int t = 0; t < threads; ++t) {
    std::thread thread;
    startError_ = startThread(fmt::format("early chunk read thread {}", t), thread, [this] { readChunks(); });
    if (!startError_.ok()) {
      stopping_ = true;
      return;
    }
    threads_.push_back(std::move(thread));
  }
}

EarlyChunkReads::~EarlyChunkReads() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
    closing_ = true;
    changed_.signalAll();
    givenBackReady_.signalAll();
  }
  for (std::thread& t : threads_) t.join();
}

void EarlyChunkReads::stop() {
  MutexLock lock(mu_);
  stopping_ = true;
  changed_.signalAll();
}

void EarlyChunkReads::giveBack(QueryRows rows) {
  if (threads_.empty()) return rows.releaseToSystem();
  MutexLock lock(mu_);
  givenBack_.push_back(std::move(rows));
  givenBackReady_.signal();
}

void EarlyChunkReads::releaseGivenBack() {
  for (;;) {
    QueryRows rows;
    {
      MutexLock lock(mu_);
      while (givenBack_.empty() && !closing_) givenBackReady_.wait(mu_);
      if (givenBack_.empty()) return;
      rows = std::move(givenBack_.back());
      givenBack_.pop_back();
    }
    rows.releaseToSystem();
  }
}

int64_t EarlyChunkReads::begun() const {
  MutexLock lock(mu_);
  return next_;
}

size_t EarlyChunkReads::bytesKept() const {
  MutexLock lock(mu_);
  return bytesKept_;
}

std::optional<Result<QueryRows>> EarlyChunkReads::take(int64_t index) {
  MutexLock lock(mu_);
  if (index >= next_) {
    stopping_ = true;
    changed_.signalAll();
    return std::nullopt;
  }
  for (;;) {
    auto found = done_.find(index);
    if (found != done_.end()) {
      std::optional<Result<QueryRows>> rows = std::exchange(found->second, std::nullopt);
      if (rows && *rows) {
        bytesKept_ -= (*rows)->bytesHeld();
        if (keptChanged_) keptChanged_(bytesKept_);
      }
      return rows;
    }
    changed_.wait(mu_);
  }
}

void EarlyChunkReads::readChunks() {
  for (;;) {
    int64_t index;
    size_t reserved;
    {
      MutexLock lock(mu_);
      // Without a chunk's size to count a read in flight as, a second read
      // could take as much again: it waits for the first to end.
      while (!stopping_ && next_ < end_ && largestChunk_ == 0 && inFlight_ > 0) changed_.wait(mu_);
      if (stopping_ || next_ >= end_ || bytesKept_ + bytesReserved_ >= byteBudget_) break;
      index = next_++;
      reserved = largestChunk_;
      bytesReserved_ += reserved;
      ++inFlight_;
    }
    Result<QueryRows> rows = queryChunkRows(pool_, index * kChunkSize);
    MutexLock lock(mu_);
    bytesReserved_ -= reserved;
    --inFlight_;
    if (rows) {
      bytesKept_ += rows->bytesHeld();
      if (keptChanged_) keptChanged_(bytesKept_);
      largestChunk_ = std::max(largestChunk_, rows->bytesHeld());
      // A chunk reads the ids from its start on: without rows, no id lies
      // at or beyond its start.
      if (rows->rowCount() == 0) end_ = std::min(end_, index + 1);
    }
    done_.emplace(index, std::move(rows));
    changed_.signalAll();
  }
  // Reading is over: the first thread to see it stays to free the rows given
  // back; the others end, and the allocator hands what they kept to threads
  // that start later.
  {
    MutexLock lock(mu_);
    if (releaserChosen_) return;
    releaserChosen_ = true;
  }
  releaseGivenBack();
}

}  // namespace suggest
