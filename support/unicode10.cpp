#include "support/unicode10.h"

#include <algorithm>

#include "support/unicode10_tables.h"

namespace suggest {

namespace {

bool inRanges(char32_t cp, const unicode10::CodePointRange* ranges, size_t count) {
  const auto* end = ranges + count;
  // First range whose last code point is not below cp.
  const auto* it = std::lower_bound(ranges, end, cp,
                                    [](const unicode10::CodePointRange& r, char32_t c) { return r.last < c; });
  return it != end && it->first <= cp;
}

}  // namespace

char32_t simpleLowercase(char32_t cp) {
  if (cp < 0x80) return (cp - U'A' < 26) ? cp + 32 : cp;
  if (cp >= unicode10::kLowercaseLimit) return cp;
  const unsigned block = unicode10::kLowercaseBlockIndex[cp >> unicode10::kLowercaseBlockShift];
  const int32_t delta =
      unicode10::kLowercaseDelta[block][cp & ((1u << unicode10::kLowercaseBlockShift) - 1)];
  return char32_t(int32_t(cp) + delta);
}

bool isWhiteSpace(char32_t cp) {
  if (cp < 0x80) return cp == U' ' || (cp >= U'\t' && cp <= U'\r');
  return inRanges(cp, unicode10::kWhiteSpaceRanges, unicode10::kWhiteSpaceRangesCount);
}

bool isDecimalDigit(char32_t cp) {
  if (cp < 0x80) return cp >= U'0' && cp <= U'9';
  return inRanges(cp, unicode10::kDecimalDigitRanges, unicode10::kDecimalDigitRangesCount);
}

bool isPrinting(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  return inRanges(cp, unicode10::kPrintingRanges, unicode10::kPrintingRangesCount);
}

}  // namespace suggest
