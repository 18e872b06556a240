/*
 * Keeps the memory reading with the largest resident size. The constructor takes one reading
 * itself, a ticker takes the following ones, and stop() ends the ticker before it takes the last.
 * The mutex covers only the peak and the count, not the sampler's call.
 */
#include "report/memory_peak.h"

#include <unistd.h>

#include <cstdio>

namespace suggest {

size_t residentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long pages = 0, resident = 0;
  const bool read = std::fscanf(statm, "%lu %lu", &pages, &resident) == 2;
  std::fclose(statm);
  // statm counts in pages: 2,560 resident pages of 4,096 bytes give 10,485,760.
  return read ? resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

MemoryPeak::MemoryPeak(Sampler sampler, std::chrono::milliseconds interval) : sampler_(std::move(sampler)) {
  read();
  startError_ = ticker_.start("the memory readings", interval, [this] { read(); });
  stopped_ = !startError_.ok();
}

MemoryPeak::~MemoryPeak() { stop(); }

void MemoryPeak::stop() {
  if (stopped_) return;
  stopped_ = true;
  ticker_.stop();
  read();
}

void MemoryPeak::read() {
  MemoryReading reading;
  reading.parts = sampler_();
  reading.resident = residentBytes();
  MutexLock lock(mu_);
  ++readings_;
  // A tie goes to the later reading, so with every resident size 0 the parts kept are the latest
  // ones.
  if (reading.resident >= peak_.resident) peak_ = reading;
}

MemoryReading MemoryPeak::peak() const {
  MutexLock lock(mu_);
  return peak_;
}

uint64_t MemoryPeak::readings() const {
  MutexLock lock(mu_);
  return readings_;
}

}  // namespace suggest
