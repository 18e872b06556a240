// The gzip form of a request body, made by the thread that sends it: a bulk
// body shrinks several times over, which pays wherever the link to the
// cluster, not the program, bounds the run.
#pragma once

#include <zlib.h>

#include <span>
#include <string>
#include <string_view>

#include "support/error.h"

namespace suggest {

// Deflates bodies one after the other, each into a whole gzip member. Its
// zlib state (about 256 KiB) is made at the first body and reset for each
// next one, so that a worker that commits a batch a second allocates
// nothing per commit. One thread at a time.
class GzipWriter {
 public:
  // Level 1 is zlib's fastest: bulk JSON shrinks about as much as at the
  // default level, for a third of the time.
  explicit GzipWriter(int level = 1) : level_(level) {}
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  // Writes the gzip form of the pieces, in order, into out: what out held
  // is replaced, its buffer kept. Fails only when zlib cannot allocate.
  Status compress(std::span<const std::string_view> parts, std::string& out);

 private:
  const int level_;
  z_stream stream_{};
  bool ready_ = false;  // stream_ was initialised
};

}  // namespace suggest
