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

// log10(sqrt(10)): the factor of every zero count and zero ratio, which
// most records have several of. Computed once at run time by the same library
// calls as the general case, so it is the same double; the volatile keeps the
// compiler from folding it with its own, differently rounded, logarithm.
double factorOfZero() {
  static const double factor = [] {
    volatile double ten = 10.0;
    return std::log10(std::sqrt(ten));
  }();
  return factor;
}

}  // namespace

double calculateLengthFactor(int64_t length) {
  return 1.0 / static_cast<double>(2 * length + 1);
}

double calculateCountFactor(int32_t count, int32_t rank) {
  // Wraps like the 32-bit arithmetic it stands for; unsigned, so no overflow.
  const uint32_t sum = static_cast<uint32_t>(count) * static_cast<uint32_t>(rank) + 10u;
  if (sum == 10u) return factorOfZero();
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
