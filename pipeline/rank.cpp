#include "pipeline/rank.h"

#include <cmath>

namespace suggest {
namespace {

// The weight of a ratio grows with the number of clicks or carts behind it.
double ratioMultiplier(int32_t count) {
  if (count >= 2 && count <= 9) return 1.2;
  if (count >= 10 && count <= 19) return 1.4;
  if (count >= 20 && count <= 49) return 1.6;
  if (count >= 50 && count <= 99) return 1.8;
  if (count >= 100 && count <= 199) return 2.0;
  if (count >= 200 && count <= 499) return 2.2;
  if (count >= 500) return 2.5;
  return 1.0;
}

// log10(sqrt(sum)) for the small sums count * rank + 10 that most keywords
// have, computed once by the same library calls as the general case, so each
// entry is the same double that the call would give. The volatile bound keeps
// the compiler from folding any of them with its own, differently rounded,
// logarithm.
class SmallSumFactors {
 public:
  static constexpr int32_t kFirst = 10;
  static constexpr int32_t kCount = 1 << 13;  // 64 KiB

  SmallSumFactors() {
    volatile int32_t count = kCount;
    for (int32_t i = 0; i < count; ++i) {
      factors_[i] = std::log10(std::sqrt(static_cast<double>(kFirst + i)));
    }
  }

  // Null when sum is outside the table.
  const double* find(int32_t sum) const {
    const uint32_t i = static_cast<uint32_t>(sum) - kFirst;
    return i < static_cast<uint32_t>(kCount) ? &factors_[i] : nullptr;
  }

 private:
  double factors_[kCount];
};

const SmallSumFactors& smallSumFactors() {
  static const SmallSumFactors factors;
  return factors;
}

// log10(sqrt(10)): the factor of every zero count and zero ratio.
double factorOfZero() { return *smallSumFactors().find(10); }

}  // namespace

double calculateLengthFactor(int64_t length) {
  return 1.0 / static_cast<double>(2 * length + 1);
}

double calculateCountFactor(int32_t count, int32_t rank) {
  // Wraps like the 32-bit arithmetic it stands for; unsigned, so no overflow.
  const uint32_t sum = static_cast<uint32_t>(count) * static_cast<uint32_t>(rank) + 10u;
  if (const double* known = smallSumFactors().find(static_cast<int32_t>(sum))) return *known;
  return std::log10(std::sqrt(static_cast<double>(static_cast<int32_t>(sum))));
}

double calculateRatioFactor(double ratio, int32_t count) {
  if (ratio == 0.0) return ratioMultiplier(count) * factorOfZero();  // -0.0 + 10.0 is 10.0 too
  return ratioMultiplier(count) * std::log10(std::sqrt(ratio + 10.0));
}

void calculateWordRank(Word& w) {
  const double lengthFactor = calculateLengthFactor(static_cast<int64_t>(w.Keyword.size()));
  const double yearVolume = calculateCountFactor(w.YearCount, 1);
  const double weekVolume = calculateCountFactor(w.WeekCount, 52);
  const double yearClicks = calculateRatioFactor(w.YearClickRatio, w.YearClickCount);
  const double weekClicks = calculateRatioFactor(w.WeekClickRatio, w.WeekClickCount);
  const double yearCarts = calculateRatioFactor(w.YearCartRatio, w.YearCartCount);
  const double weekCarts = calculateRatioFactor(w.WeekCartRatio, w.WeekCartCount);

  // Added one term at a time in this order; a different order can change the
  // last bit of the sum.
  double rank = 10000;
  rank += 3000 * lengthFactor;
  rank += 2000 * yearVolume;
  rank += 2000 * weekVolume;
  rank += 3000 * yearClicks;
  rank += 3000 * weekClicks;
  rank += 3000 * yearCarts;
  rank += 3000 * weekCarts;

  if (w.IsBrand) rank *= 1.8;
  if (w.IsCategory) rank *= 1.2;
  if (w.IsManual && w.ManualValue > 0) rank *= std::sqrt(static_cast<double>(w.ManualValue));
  w.WordRank = rank;
}

}  // namespace suggest
