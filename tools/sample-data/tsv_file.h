// A tab-separated file in the form LOAD DATA reads by default: fields split by
// tabs, rows by line feeds, \N for NULL, and backslash escapes for the bytes
// that would otherwise end a field or a row.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace suggest::sample {

class TsvFile {
 public:
  TsvFile() = default;
  TsvFile(const TsvFile&) = delete;
  TsvFile& operator=(const TsvFile&) = delete;
  ~TsvFile();

  // False (with errno set) when the file cannot be created.
  bool open(const std::string& path);
  void text(std::string_view value);
  void integer(int64_t value);
  void null();
  void endRow();
  // Writes what is buffered and closes; false when any write failed.
  bool close();

 private:
  void separate();
  void flushBuffer();

  std::FILE* file_ = nullptr;
  std::string buffer_;
  bool rowStarted_ = false;
  bool failed_ = false;
};

}  // namespace suggest::sample
