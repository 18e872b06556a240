// The generated Unicode 10.0 tables behind support/unicode10.h; only
// unicode10.cpp reads them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace suggest::unicode10 {

// Lower-case mapping as a two-level table of deltas: a code point's block
// (cp >> kLowercaseBlockShift) selects a row of kLowercaseDelta; rows with no
// mapping share row 0, which is all zero. No code point at or above
// kLowercaseLimit has a mapping.
inline constexpr int kLowercaseBlockShift = 7;
inline constexpr char32_t kLowercaseLimit = 0x1E980;
extern const uint8_t kLowercaseBlockIndex[kLowercaseLimit >> kLowercaseBlockShift];
extern const int32_t kLowercaseDelta[][1 << kLowercaseBlockShift];

// Inclusive ranges, sorted and disjoint.
struct CodePointRange {
  char32_t first;
  char32_t last;
};
extern const CodePointRange kWhiteSpaceRanges[];
extern const size_t kWhiteSpaceRangesCount;
extern const CodePointRange kDecimalDigitRanges[];
extern const size_t kDecimalDigitRangesCount;
// General categories L, M, N, P and S, and U+0020.
extern const CodePointRange kPrintingRanges[];
extern const size_t kPrintingRangesCount;

}  // namespace suggest::unicode10
