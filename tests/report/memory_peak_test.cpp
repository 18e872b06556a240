#include "report/memory_peak.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace suggest {
namespace {

// Waits until the peak has taken two more readings: one at least began and
// ended within what the caller set up.
void waitForTwoReadings(const MemoryPeak& peak) {
  const uint64_t seen = peak.readings();
  while (peak.readings() < seen + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The reading kept is the one with the most resident memory, with the parts
// its holders counted at that moment; memory given back later changes
// nothing.
TEST(MemoryPeakTest, KeepsThePartsOfTheHighestReading) {
  constexpr size_t kHeld = size_t{64} << 20;
  std::atomic<size_t> marker{1};
  MemoryPeak peak(
      [&] {
        MemoryParts parts;
        parts.batchBodies = marker.load();
        return parts;
      },
      std::chrono::milliseconds(1));
  ASSERT_TRUE(peak.started().ok()) << peak.started().error().text();
  const size_t before = residentBytes();
  ASSERT_GT(before, 0u);

  // Mapped directly, so that no allocator keeps the pages once given back.
  // A reading reads the parts, then the resident size: every reading that
  // can see the mapping's pages counts marker 2.
  void* held = mmap(nullptr, kHeld, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(held, MAP_FAILED);
  marker = 2;
  std::memset(held, 1, kHeld);
  waitForTwoReadings(peak);
  munmap(held, kHeld);
  marker = 3;
  waitForTwoReadings(peak);
  peak.stop();
  const uint64_t readings = peak.readings();
  peak.stop();  // once is enough
  EXPECT_EQ(peak.readings(), readings);

  const MemoryReading highest = peak.peak();
  EXPECT_EQ(highest.parts.batchBodies, 2u);
  EXPECT_GE(highest.resident, before + kHeld - kHeld / 16);  // other pages may have gone meanwhile
  EXPECT_LT(residentBytes(), highest.resident - kHeld / 2);
}

}  // namespace
}  // namespace suggest
