// Giving a heap block's memory back to the system before the block is freed.
#pragma once

#include <cstddef>

namespace suggest {

// Drops the whole pages inside a heap block about to be freed: the memory
// leaves the process now, and comes back as zeroed pages if the allocator
// hands the block out again. The allocator keeps freed blocks for later
// requests of their thread (a trim threshold keeps it from giving them back
// itself), so a block that nothing of its size will ask for again would
// otherwise stay resident to the end of the run. The block's first bytes,
// where the allocator keeps its own records of a free block, are left alone.
void releasePages(const void* data, size_t bytes);

}  // namespace suggest
