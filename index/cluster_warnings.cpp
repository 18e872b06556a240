#include "index/cluster_warnings.h"

#include <cctype>

#include "support/console.h"

namespace suggest {
namespace {

bool isWarningHeader(std::string_view name) {
  constexpr std::string_view kName = "warning";
  if (name.size() != kName.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != kName[i]) return false;
  }
  return true;
}

}  // namespace

void ClusterWarnings::note(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (!isWarningHeader(name)) continue;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (seen_.size() >= kMaxDistinct || !seen_.insert(value).second) continue;
    }
    const std::string line = "cluster warning: " + value;
    log_ ? log_(line) : logLine(line);
  }
}

}  // namespace suggest
