// The generated readings table behind text/pinyin.h: the first Hanyu Pinyin
// reading, tone marks included, of each Chinese character; only pinyin.cpp
// reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace suggest::pinyin_data {

// Every code point of [first, last] takes two characters of digits, each the
// place of the character in kReadingDigits: value = 64 * high + low, where 0
// means no reading and k means kReadings[k - 1].
struct ReadingRange {
  char32_t first;
  char32_t last;
  const char* digits;
};

extern const char kReadingDigits[];
extern const size_t kReadingCount;
extern const std::string_view kReadings[];
extern const ReadingRange kRanges[8];

}  // namespace suggest::pinyin_data
