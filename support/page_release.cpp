#include "support/page_release.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace suggest {

void releasePages(const void* data, size_t bytes) {
  constexpr size_t kAllocatorRecords = 64;
  static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = (start + kAllocatorRecords + page - 1) & ~(page - 1);
  const uintptr_t end = (start + bytes) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace suggest
