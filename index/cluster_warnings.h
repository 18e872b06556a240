// The cluster's deprecation warnings: the "Warning" headers a reply may carry
// (7.x sends one with every typed bulk request), logged once per run each
// rather than once per request. Safe for concurrent use.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace suggest {

class ClusterWarnings {
 public:
  // Where the lines go; the log by default.
  explicit ClusterWarnings(std::function<void(std::string_view)> log = nullptr) : log_(std::move(log)) {}

  // Logs "cluster warning: <value>" for each Warning header of the reply
  // whose value has not been logged before.
  void note(const std::vector<std::pair<std::string, std::string>>& headers);

 private:
  // A misbehaving server could send a new text with every reply: the log
  // takes this many at most.
  static constexpr size_t kMaxDistinct = 20;

  std::function<void(std::string_view)> log_;
  std::mutex mu_;
  std::set<std::string> seen_;  // guarded by mu_
};

}  // namespace suggest
