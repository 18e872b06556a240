// The waits between the attempts of a bulk commit: exponential with a random
// spread, w = (1 + r) * base * 2^n ms for the n-th failed attempt, 0 <= r < 1.
#pragma once

#include <chrono>
#include <cmath>
#include <optional>

namespace suggest {

class CommitBackoff {
 public:
  static constexpr std::chrono::milliseconds kBase{200};
  static constexpr std::chrono::milliseconds kGiveUp{10000};

  constexpr CommitBackoff(std::chrono::milliseconds base = kBase, std::chrono::milliseconds giveUp = kGiveUp)
      : base_(base), giveUp_(giveUp) {}

  // The wait after failed attempt number n (from 1) for the draw r, or
  // nothing when the commit gives up.
  std::optional<std::chrono::milliseconds> next(int n, double r) const {
    const double w = (1.0 + r) * static_cast<double>(base_.count()) * std::ldexp(1.0, n);
    if (w >= static_cast<double>(giveUp_.count())) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(w));
  }

 private:
  std::chrono::milliseconds base_;
  std::chrono::milliseconds giveUp_;
};

}  // namespace suggest
