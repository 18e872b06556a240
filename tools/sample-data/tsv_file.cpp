#include "tools/sample-data/tsv_file.h"

#include <charconv>

namespace suggest::sample {

namespace {
constexpr size_t kFlushAt = 1 << 20;
}

TsvFile::~TsvFile() { close(); }

bool TsvFile::open(const std::string& path) {
  close();
  file_ = std::fopen(path.c_str(), "wb");
  failed_ = file_ == nullptr;
  buffer_.reserve(kFlushAt + 4096);
  return file_ != nullptr;
}

void TsvFile::separate() {
  if (rowStarted_) buffer_.push_back('\t');
  rowStarted_ = true;
}

void TsvFile::text(std::string_view value) {
  separate();
  for (char c : value) {
    switch (c) {
      case '\t': buffer_ += "\\t"; break;
      case '\n': buffer_ += "\\n"; break;
      case '\r': buffer_ += "\\r"; break;
      case '\\': buffer_ += "\\\\"; break;
      case '\0': buffer_ += "\\0"; break;
      default: buffer_.push_back(c);
    }
  }
}

void TsvFile::integer(int64_t value) {
  separate();
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  buffer_.append(digits, end);
}

void TsvFile::null() {
  separate();
  buffer_ += "\\N";
}

void TsvFile::endRow() {
  buffer_.push_back('\n');
  rowStarted_ = false;
  if (buffer_.size() >= kFlushAt) flushBuffer();
}

void TsvFile::flushBuffer() {
  if (file_ != nullptr && !buffer_.empty() &&
      std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
    failed_ = true;
  }
  buffer_.clear();
}

bool TsvFile::close() {
  if (file_ == nullptr) return !failed_;
  flushBuffer();
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

}  // namespace suggest::sample
