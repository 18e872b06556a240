#include "preflight/metrics_check.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace suggest {

CheckLine checkMetricsFile(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // The run's own temporary name: it does not end in .prom, so a collector
  // reading the folder meanwhile skips it. Trying to create it answers for
  // this user whatever access() would say (root passes every mode bit, not a
  // read-only mount).
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    return CheckLine::warn("metrics file", fmt::format("cannot create a file in {}: {}: a run does not write {}",
                                                       folder, std::strerror(errno), path));
  }
  ::close(fd);
  ::unlink(temp.c_str());
  return CheckLine::pass("metrics file", fmt::format("{} is writable", folder));
}

}  // namespace suggest
