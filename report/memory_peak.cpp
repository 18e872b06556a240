#include "report/memory_peak.h"

#include <unistd.h>

#include <cstdio>

#include "support/thread_start.h"

namespace suggest {

size_t residentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long pages = 0, resident = 0;
  const bool read = std::fscanf(statm, "%lu %lu", &pages, &resident) == 2;
  std::fclose(statm);
  return read ? resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

MemoryPeak::MemoryPeak(Sampler sampler, std::chrono::milliseconds interval) : sampler_(std::move(sampler)) {
  read();
  startError_ = startThread("the memory readings", thread_, [this, interval] { loop(interval); });
  if (!startError_.ok()) {
    MutexLock lock(mu_);
    stopping_ = true;
  }
}

MemoryPeak::~MemoryPeak() { stop(); }

void MemoryPeak::stop() {
  {
    MutexLock lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.signalAll();
  if (thread_.joinable()) thread_.join();
  read();
}

void MemoryPeak::read() {
  MemoryReading reading;
  reading.parts = sampler_();
  reading.resident = residentBytes();
  MutexLock lock(mu_);
  ++readings_;
  if (reading.resident >= peak_.resident) peak_ = reading;
}

void MemoryPeak::loop(std::chrono::milliseconds interval) {
  for (;;) {
    {
      MutexLock lock(mu_);
      const auto next = std::chrono::steady_clock::now() + interval;
      while (!stopping_ && std::chrono::steady_clock::now() < next) wake_.waitUntil(mu_, next);
      if (stopping_) return;
    }
    read();
  }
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
