#include "support/files.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace suggest {

std::string errnoReason(int errnum) {
  char buffer[256];
  // GNU strerror_r returns the message, which need not be in buffer.
  std::string reason = ::strerror_r(errnum, buffer, sizeof buffer);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

Error fileError(std::string_view op, const std::string& path, int errnum) {
  return Error(std::string(op) + " " + path + ": " + errnoReason(errnum), ErrorKind::kIo);
}

Result<std::string> readWholeFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return fileError("open", path, errno);
  std::string content;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  const int errnum = errno;
  std::fclose(file);
  if (failed) return fileError("read", path, errnum);
  return content;
}

}  // namespace suggest
