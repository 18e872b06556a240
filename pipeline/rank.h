// The rank of a suggestion: a base of 10000 plus rewards for a short keyword,
// search volume and the click and cart ratios, multiplied up for brands,
// categories and manually weighted keywords.
#pragma once

#include <cstdint>

#include "pipeline/word.h"

namespace suggest {

// Sets w.WordRank from the ratios, counts and flags that enrichment stored.
// Counts outside the model (negative, or so large that count * 52 + 10
// wraps) can give a rank that is not finite; it is kept as computed.
void calculateWordRank(Word& w);

// 1 / (2 * length + 1); length is the keyword's size in bytes.
double calculateLengthFactor(int64_t length);

// log10(sqrt(count * rank + 10)), the sum formed as a wrapping 32-bit signed
// integer; rank is 1 for yearly and 52 for weekly counts.
double calculateCountFactor(int32_t count, int32_t rank);

// m(count) * log10(sqrt(ratio + 10)), m growing from 1.0 to 2.5 with count.
double calculateRatioFactor(double ratio, int32_t count);

}  // namespace suggest
