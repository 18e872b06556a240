#include "text/pinyin.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/utf8.h"
#include "text/bounded_text.h"
#include "text/utf8_fast.h"
#include "text/pinyin_table.h"

namespace suggest {

namespace {

// The marked letters that lose their tone mark, and what they become.
struct ToneMark {
  char32_t marked;
  char toneless;
};
constexpr ToneMark kToneMarks[] = {
    {0x0101, 'a'}, {0x00E1, 'a'}, {0x01CE, 'a'}, {0x00E0, 'a'},  //
    {0x0113, 'e'}, {0x00E9, 'e'}, {0x011B, 'e'}, {0x00E8, 'e'},  //
    {0x012B, 'i'}, {0x00ED, 'i'}, {0x01D0, 'i'}, {0x00EC, 'i'},  //
    {0x014D, 'o'}, {0x00F3, 'o'}, {0x01D2, 'o'}, {0x00F2, 'o'},  //
    {0x016B, 'u'}, {0x00FA, 'u'}, {0x01D4, 'u'}, {0x00F9, 'u'},  //
    {0x00FC, 'v'}, {0x01D8, 'v'}, {0x01DA, 'v'}, {0x01DC, 'v'},  //
    {0x0144, 'n'}, {0x0148, 'n'}, {0x01F9, 'n'},                 //
    {0x1E3F, 'm'},
};

std::string removeToneMarks(std::string_view reading) {
  std::string out;
  for (size_t pos = 0; pos < reading.size();) {
    const DecodedCodePoint d = decodeUtf8At(reading, pos);
    char toneless = 0;
    for (const ToneMark& t : kToneMarks) {
      if (t.marked == d.codePoint) toneless = t.toneless;
    }
    if (toneless != 0) {
      out += toneless;
    } else {
      out.append(reading.substr(pos, d.length));
    }
    pos += d.length;
  }
  return out;
}

// Readings are at most six letters; the pool of readings ends with padding
// so that eight bytes can be copied from any reading at once.
constexpr size_t kPoolPadding = 8;

// Letters of a reading that fit its packed form, beside its length.
constexpr uint32_t kPackedLetters = 7;
static_assert(std::endian::native == std::endian::little);  // the packed form's byte order

// Flat arrays by code point over the two dense spans of the table, each slot
// the number of a toneless reading (0: none). Built once, read-only after.
class PinyinIndex {
 public:
  PinyinIndex() {
    // Toneless readings, one per marked reading, in one pool; number 0 is
    // the empty span of "no reading".
    readings_.resize(pinyin_data::kReadingCount + 1);
    for (size_t k = 0; k < pinyin_data::kReadingCount; ++k) {
      const std::string toneless = removeToneMarks(pinyin_data::kReadings[k]);
      readings_[k + 1] = {uint32_t(pool_.size()), uint32_t(toneless.size())};
      pool_ += toneless;
      if (toneless.size() > maxReadingLength_) maxReadingLength_ = toneless.size();
    }
    pool_.append(kPoolPadding, '\0');
    packed_.assign(readings_.size(), 0);
    for (size_t k = 1; k < readings_.size(); ++k) {
      const Span r = readings_[k];
      uint64_t letters = 0;
      if (r.length <= kPackedLetters) std::memcpy(&letters, pool_.data() + r.offset, r.length);
      packed_[k] = letters | uint64_t(r.length) << 56;
    }
    std::array<uint16_t, 128> digitValue{};
    for (uint16_t k = 0; pinyin_data::kReadingDigits[k] != '\0'; ++k) {
      digitValue[static_cast<unsigned char>(pinyin_data::kReadingDigits[k])] = k;
    }
    bmp_.assign(kBmpLast - kBmpFirst + 1, 0);
    supplementary_.assign(kSupplementaryLast - kSupplementaryFirst + 1, 0);
    for (const pinyin_data::ReadingRange& range : pinyin_data::kRanges) {
      const auto* digits = reinterpret_cast<const unsigned char*>(range.digits);
      for (char32_t cp = range.first; cp <= range.last; ++cp, digits += 2) {
        const uint16_t value = uint16_t(64 * digitValue[digits[0] & 0x7F] + digitValue[digits[1] & 0x7F]);
        if (value > pinyin_data::kReadingCount) continue;  // cannot happen with generated data
        slot(cp) = value;
      }
    }
  }

  size_t maxReadingLength() const { return maxReadingLength_; }

  std::string_view reading(char32_t cp) const {
    const uint16_t value = valueOf(cp);
    if (value == 0) return {};
    const Span s = readings_[value];
    return std::string_view(pool_).substr(s.offset, s.length);
  }

  // The reading of cp in one word, for the converter's inner loop: its
  // letters from the low byte up, then zeros, and its length in the top
  // byte; 0 for no reading. A reading of more than seven letters has only
  // its length here.
  // Taken once per text as plain pointers, which the writes of the text's
  // pinyin form cannot be thought to change.
  struct PackedReadings {
    const uint16_t* bmp;
    const uint16_t* supplementary;
    const uint64_t* packed;

    uint64_t operator()(char32_t cp) const {
      uint16_t value = 0;
      if (cp - kBmpFirst <= kBmpLast - kBmpFirst) {
        value = bmp[cp - kBmpFirst];
      } else if (cp - kSupplementaryFirst <= kSupplementaryLast - kSupplementaryFirst) {
        value = supplementary[cp - kSupplementaryFirst];
      }
      return packed[value];
    }
  };
  PackedReadings packedReadings() const { return {bmp_.data(), supplementary_.data(), packed_.data()}; }

 private:
  static constexpr char32_t kBmpFirst = 0x3007;
  static constexpr char32_t kBmpLast = 0xE864;
  static constexpr char32_t kSupplementaryFirst = 0x20000;
  static constexpr char32_t kSupplementaryLast = 0x2CE93;

  struct Span {
    uint32_t offset = 0;
    uint32_t length = 0;
  };

  uint16_t valueOf(char32_t cp) const {
    if (cp - kBmpFirst <= kBmpLast - kBmpFirst) return bmp_[cp - kBmpFirst];
    if (cp - kSupplementaryFirst <= kSupplementaryLast - kSupplementaryFirst) {
      return supplementary_[cp - kSupplementaryFirst];
    }
    return 0;
  }

  uint16_t& slot(char32_t cp) {
    if (cp >= kSupplementaryFirst) return supplementary_[cp - kSupplementaryFirst];
    return bmp_[cp - kBmpFirst];
  }

  std::string pool_;
  size_t maxReadingLength_ = 0;
  std::vector<Span> readings_;
  std::vector<uint64_t> packed_;  // by reading number, as packedReading gives them
  std::vector<uint16_t> bmp_;
  std::vector<uint16_t> supplementary_;
};

const PinyinIndex& pinyinIndex() {
  static const PinyinIndex index;
  return index;
}

}  // namespace

void preparePinyin() { (void)pinyinIndex(); }

std::string_view tonelessFirstReading(char32_t cp) { return pinyinIndex().reading(cp); }

namespace {

// build(maxSize, fill) makes the result: a fresh string or a reused one.
template <typename Build>
auto pinyinWith(std::string_view str, Build build) {
  const PinyinIndex& index = pinyinIndex();
  const auto* s = reinterpret_cast<const unsigned char*>(str.data());
  const size_t n = str.size();
  // Every character with a reading takes three or four bytes; an undecodable
  // byte becomes the three bytes of U+FFFD.
  const size_t perByte = std::max<size_t>(3, (index.maxReadingLength() + 2) / 3);
  const size_t maxSize = perByte * n;
  return build(maxSize, [&](char* const begin) {
    // Local copies of the input's place and size: the compiler cannot tell
    // that the bytes written here leave them unchanged, and would reload them.
    const std::string_view in = str;
    const unsigned char* const src = s;
    const size_t size = n;
    const PinyinIndex::PackedReadings packedReading = index.packedReadings();
    char* p = begin;
    char* const limit = begin + maxSize;
    for (size_t pos = 0; pos < size;) {
      if (src[pos] < 0x80) {  // no ASCII character has a reading: copy the run
        if (pos + 8 <= size && limit - p >= 8) {
          // Eight bytes at a time, the ASCII ones among them kept.
          uint64_t word;
          std::memcpy(&word, src + pos, 8);
          const uint64_t nonAscii = word & 0x8080808080808080ull;
          const size_t run = nonAscii == 0 ? 8 : static_cast<size_t>(std::countr_zero(nonAscii)) / 8;
          std::memcpy(p, &word, 8);
          p += run;
          pos += run;
          continue;
        }
        size_t end = pos + 1;
        while (end < size && src[end] < 0x80) ++end;
        std::memcpy(p, src + pos, end - pos);
        p += end - pos;
        pos = end;
        continue;
      }
      const DecodedCodePoint d = decodeUtf8Fast(in, pos);
      const uint64_t packed = packedReading(d.codePoint);
      const size_t readingLength = packed >> 56;
      if (readingLength != 0 && readingLength <= kPackedLetters && limit - p >= 8) {
        std::memcpy(p, &packed, 8);  // the length byte lands past the letters, within bounds
        p += readingLength;
        pos += d.length;
        continue;
      }
      const std::string_view reading = index.reading(d.codePoint);
      if (!reading.empty()) {
        if (reading.size() <= kPoolPadding && limit - p >= 8) {
          std::memcpy(p, reading.data(), 8);  // the pool is padded for this
        } else {
          std::memcpy(p, reading.data(), reading.size());
        }
        p += reading.size();
      } else if (d.codePoint == kReplacementCharacter) {
        std::memcpy(p, "\xef\xbf\xbd", 3);  // also for an undecodable byte
        p += 3;
      } else {
        std::memcpy(p, src + pos, d.length);  // valid UTF-8, kept as it is
        p += d.length;
      }
      pos += d.length;
    }
    return p;
  });
}

}  // namespace

std::string convertToPinyin(std::string_view str) {
  return pinyinWith(str, [](size_t maxSize, auto fill) { return buildBoundedText(maxSize, fill); });
}

void convertToPinyinInto(std::string_view str, std::string& out) {
  pinyinWith(str, [&out](size_t maxSize, auto fill) {
    buildBoundedTextInto(out, maxSize, fill);
    return 0;
  });
}

}  // namespace suggest
