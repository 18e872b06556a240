// The run's peak resident memory and what its largest holders held then:
// the process's resident size is read every 10 ms beside the holders' own
// accounts, and the reading with the most resident memory is kept. A
// holder's own peak may come at another moment; this says what made up the
// process's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "support/error.h"
#include "support/mutex.h"
#include "support/periodic_thread.h"

namespace suggest {

// Bytes, as each holder counts its own.
struct MemoryParts {
  size_t batchBodies = 0;   // the bulk indexer's batches: their bodies, spare segments included
  size_t requestLists = 0;  // and their lists of requests
  size_t wordMap = 0;
  size_t earlyReads = 0;    // rows read early, not yet taken by their chunk tasks
};

struct MemoryReading {
  size_t resident = 0;  // bytes of the process in memory
  MemoryParts parts;
};

// The process's resident bytes now; 0 when /proc cannot tell.
size_t residentBytes();

// Construct and stop from one thread; the sampler runs on the peak's own
// thread and must be safe to call while the run goes on, until stop().
class MemoryPeak {
 public:
  using Sampler = std::function<MemoryParts()>;

  // Reads at once and then every interval. Check started().
  explicit MemoryPeak(Sampler sampler, std::chrono::milliseconds interval = std::chrono::milliseconds(10));
  ~MemoryPeak();
  MemoryPeak(const MemoryPeak&) = delete;
  MemoryPeak& operator=(const MemoryPeak&) = delete;

  // Takes a last reading; the sampler is not called after it returns.
  // Idempotent.
  void stop();

  // The reading with the most resident memory so far.
  MemoryReading peak() const;
  // Readings taken so far.
  uint64_t readings() const;

  // Nothing, or why its thread could not be started ("starting the memory
  // readings: ..."); such a peak has read once and stopped.
  const Status& started() const { return startError_; }

 private:
  void read();

  Sampler sampler_;
  mutable Mutex mu_;
  MemoryReading peak_ GUARDED_BY(mu_);
  uint64_t readings_ GUARDED_BY(mu_) = 0;
  bool stopped_ = false;  // the constructing thread's own
  PeriodicThread ticker_;
  Status startError_;
};

}  // namespace suggest
