#include "index/gzip_body.h"

#include <algorithm>
#include <limits>

namespace suggest {
namespace {

// windowBits 15 + 16: deflate's largest window, written as gzip.
constexpr int kGzipWindow = 15 + 16;

}  // namespace

GzipWriter::~GzipWriter() {
  if (ready_) deflateEnd(&stream_);
}

Status GzipWriter::compress(std::span<const std::string_view> parts, std::string& out) {
  if (!ready_) {
    if (deflateInit2(&stream_, level_, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return Error("gzip: cannot set up the compressor: out of memory");
    }
    ready_ = true;
  } else if (deflateReset(&stream_) != Z_OK) {
    return Error("gzip: cannot reset the compressor");
  }
  size_t total = 0;
  for (std::string_view part : parts) total += part.size();
  // JSON bodies come out at a fifth or less: start there and grow when the
  // output fills, never to deflateBound's worst case of the whole body.
  out.resize(std::max<size_t>(out.capacity(), total / 4 + 4096));
  size_t written = 0;
  auto room = [&] {
    if (written == out.size()) out.resize(out.size() * 2);
    stream_.next_out = reinterpret_cast<Bytef*>(out.data() + written);
    stream_.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - written, std::numeric_limits<uInt>::max()));
  };
  auto run = [&](int flush) {
    for (;;) {
      room();
      const uInt before = stream_.avail_out;
      const int rc = deflate(&stream_, flush);
      written += before - stream_.avail_out;
      if (rc == Z_STREAM_END) return true;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
      // Done with this input once zlib left room unused.
      if (flush == Z_NO_FLUSH && stream_.avail_in == 0 && stream_.avail_out > 0) return true;
    }
  };
  for (std::string_view part : parts) {
    while (!part.empty()) {
      const size_t n = std::min<size_t>(part.size(), std::numeric_limits<uInt>::max());
      stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
      stream_.avail_in = static_cast<uInt>(n);
      if (!run(Z_NO_FLUSH)) return Error("gzip: compressing the body failed");
      part.remove_prefix(n);
    }
  }
  stream_.avail_in = 0;
  if (!run(Z_FINISH)) return Error("gzip: finishing the body failed");
  out.resize(written);
  return Status::Ok();
}

}  // namespace suggest
