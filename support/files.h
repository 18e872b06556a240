// File system errors in the system's wording, and reading a whole file.
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace suggest {

// The reason of an errno value as the system words it: strerror's text with
// its first letter in lower case ("no such file or directory").
std::string errnoReason(int errnum);

// "<op> <path>: <reason>", e.g. "open /data/x: permission denied".
Error fileError(std::string_view op, const std::string& path, int errnum);

// The whole content of a file, or the open or read error.
Result<std::string> readWholeFile(const std::string& path);

}  // namespace suggest
