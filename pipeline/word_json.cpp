#include "pipeline/word_json.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "support/utf8.h"
#include "text/utf8_fast.h"

namespace suggest {
namespace {

// The writer fills a buffer sized for the worst case and trims it after, so
// every piece below writes through a plain pointer. The buffer has kSlack
// bytes beyond the worst case: a piece stores whole words or blocks of fixed
// size (inline moves instead of calls to memcpy) and may write up to kSlack
// bytes of scratch past its own end, which the next piece overwrites.
constexpr size_t kSlack = 32;

// What a byte needs inside a JSON string: kCopy bytes are copied as they are,
// kEscape bytes have an escape of their own, kMultiByte bytes start (or are
// stray parts of) a UTF-8 sequence that must be checked.
enum ByteClass : uint8_t { kCopy = 0, kEscape = 1, kMultiByte = 2 };

constexpr std::array<uint8_t, 256> makeByteClasses() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 0x20; ++b) t[b] = kEscape;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = kEscape;
  for (int b = 0x80; b < 0x100; ++b) t[b] = kMultiByte;
  return t;
}
constexpr std::array<uint8_t, 256> kByteClass = makeByteClasses();

constexpr char kHexDigits[] = "0123456789abcdef";

// The longest escape ("\u00XX", "\ufffd") is six bytes for one input byte.
constexpr size_t kMaxEscapedPerByte = 6;
// An int32 takes at most 11 characters, a double in either form at most 25.
constexpr size_t kMaxIntChars = 11;
constexpr size_t kMaxDoubleChars = 32;

size_t maxJsonStringSize(std::string_view text) { return 2 + kMaxEscapedPerByte * text.size(); }

template <size_t N>
char* putLiteral(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}

// Control bytes and < > & (kept out of HTML contexts) become \u00XX.
char* putAsciiEscape(unsigned char b, char* p) {
  switch (b) {
    case '"': return putLiteral(p, "\\\"");
    case '\\': return putLiteral(p, "\\\\");
    case '\n': return putLiteral(p, "\\n");
    case '\r': return putLiteral(p, "\\r");
    case '\t': return putLiteral(p, "\\t");
    default:
      p = putLiteral(p, "\\u00");
      *p++ = kHexDigits[b >> 4];
      *p++ = kHexDigits[b & 0xF];
      return p;
  }
}

// The number of bytes at the start of w (the first in the low byte) that
// need no escape and start no UTF-8 sequence: 8 when the word can be stored
// as it is. Each test flags the first byte it looks for exactly; a borrow
// may also flag bytes after that one, which the count never reaches.
int plainAsciiPrefix(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto zeroBytes = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const uint64_t control = (w - 0x20 * kOnes) & ~w;  // a byte below 0x20 sets its high bit
  // '"' and '&' differ in one bit only, and so do '<' and '>': one test
  // each pair, with that bit cleared.
  const uint64_t special = ((w | control) & kHighs) |
                           zeroBytes((w ^ ('"' * kOnes)) & ~(('"' ^ '&') * kOnes)) |
                           zeroBytes((w ^ ('<' * kOnes)) & ~(('<' ^ '>') * kOnes)) |
                           zeroBytes(w ^ ('\\' * kOnes));
  return std::countr_zero(special) / 8;  // 64 / 8 when none is flagged
}

// Up to eight bytes of text from i, the first in the low byte. Near the end
// the word is read from the last eight bytes and shifted: the bytes past
// the end read as zero, which plainAsciiPrefix never counts.
uint64_t asciiWordAt(const unsigned char* s, size_t n, size_t i) {
  uint64_t w;
  if (n - i >= 8) {
    std::memcpy(&w, s + i, 8);
    return w;
  }
  std::memcpy(&w, s + n - 8, 8);
  return w >> (8 * (8 - (n - i)));
}

// Four bytes of text, the first at or above 0x80: true when the first
// three are a valid three-byte sequence (the CJK blocks) that is copied as
// it is. The leads E0 (overlong forms), ED (surrogates) and E2 (U+2028 and
// U+2029) are left to putMultiByte.
bool isPlainThreeByteSequence(uint32_t w) {
  const uint32_t lead = w & 0xFF;
  return (w & 0xC0C0F0) == 0x8080E0 && lead != 0xE0 && lead != 0xED && lead != 0xE2;
}

// A byte at or above 0x80: the sequence it starts is copied when valid, and
// otherwise replaced; U+2028 and U+2029 are escaped. Returns the input
// position after it.
size_t putMultiByte(std::string_view text, size_t i, char*& p) {
  const DecodedCodePoint d = decodeUtf8Fast(text, i);
  if (d.length == 1) {  // undecodable: a valid U+FFFD takes three bytes
    p = putLiteral(p, "\\ufffd");
  } else if (d.codePoint == 0x2028 || d.codePoint == 0x2029) {
    p = putLiteral(p, "\\u202");
    *p++ = d.codePoint == 0x2028 ? '8' : '9';
  } else if (d.length == 3) {  // the CJK blocks
    std::memcpy(p, text.data() + i, 3);
    p += 3;
  } else {
    std::memcpy(p, text.data() + i, d.length);
    p += d.length;
  }
  return i + d.length;
}

// Writes text as a quoted JSON string. A run of plain ASCII goes up to
// eight bytes a step and a plain three-byte sequence one step; the other
// bytes one at a time, each copied straight to the output rather than
// through a call to memcpy, which costs more than the short runs of a
// keyword save.
char* putJsonString(std::string_view text, char* p) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  *p++ = '"';
  size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80 && n >= 8) {
      const uint64_t w = asciiWordAt(s, n, i);
      if (const int plain = plainAsciiPrefix(w); plain != 0) {
        std::memcpy(p, &w, 8);  // the bytes past the plain ones are overwritten next
        p += plain;
        i += size_t(plain);
        continue;
      }
    }
    if (s[i] >= 0x80 && n - i >= 4) {
      uint32_t w;
      std::memcpy(&w, s + i, 4);
      if (isPlainThreeByteSequence(w)) {
        std::memcpy(p, &w, 4);  // the fourth byte is overwritten next
        p += 3;
        i += 3;
        continue;
      }
    }
    const unsigned char b = s[i];
    switch (kByteClass[b]) {
      case kCopy:
        *p++ = char(b);
        ++i;
        break;
      case kEscape:
        p = putAsciiEscape(b, p);
        ++i;
        break;
      default:
        i = putMultiByte(text, i, p);
        break;
    }
  }
  *p++ = '"';
  return p;
}

// Two ASCII digits a word, the first in the low byte (the first in memory).
constexpr std::array<uint16_t, 100> makeDigitPairWords() {
  static_assert(std::endian::native == std::endian::little, "the first digit is the low byte");
  std::array<uint16_t, 100> t{};
  for (int i = 0; i < 100; ++i) t[i] = uint16_t(('0' + i / 10) | ('0' + i % 10) << 8);
  return t;
}
constexpr std::array<uint16_t, 100> kDigitPairWords = makeDigitPairWords();

// The eight decimal digits of value < 10^8, leading zeros included, as one
// word of ASCII built in a register.
uint64_t eightDigitWord(uint32_t value) {
  const uint32_t high = value / 10000, low = value % 10000;
  return uint64_t(kDigitPairWords[high / 100]) | uint64_t(kDigitPairWords[high % 100]) << 16 |
         uint64_t(kDigitPairWords[low / 100]) << 32 | uint64_t(kDigitPairWords[low % 100]) << 48;
}

constexpr uint32_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The number of decimal digits of value < 10^8: a guess from the bit
// length, one too small at most, corrected by one comparison. value | 1
// has the digits of value (no power of ten above 1 is odd) and gives 0 one.
int decimalDigits(uint32_t value) {
  value |= 1;
  const int guess = (std::bit_width(value) * 1233) >> 12;  // 1233 / 4096 is just below log10(2)
  return guess + (value >= kPowersOfTen[guess]);
}

// The counts are non-negative and mostly of 1 to 5 digits, of every length
// in turn: one store of the digit word, shifted past its leading zeros,
// takes no branch on the length, where std::to_chars takes several.
char* putInt(int32_t value, char* p) {
  if (value < 0 || value >= 100000000) {
    return std::to_chars(p, p + kMaxIntChars, value).ptr;  // an int32 always fits
  }
  const int count = decimalDigits(uint32_t(value));
  const uint64_t word = eightDigitWord(uint32_t(value)) >> (8 * (8 - count));
  std::memcpy(p, &word, 8);  // the bytes past the digits are overwritten next
  return p + count;
}

char* putBool(bool value, char* p) { return value ? putLiteral(p, "true") : putLiteral(p, "false"); }

// At most 24 zeros.
char* putZeros(size_t count, char* p) {
  std::memset(p, '0', 24);
  return p + count;
}

// The shortest round-trip digits of a finite, non-zero double, found by
// fmt's Dragonbox: value = 0.d1d2...dn * 10^pointPosition. The call is the
// one fmt's own float formatting makes; taking its digits directly skips the
// text that fmt would write and that would have to be read back.
static_assert(FMT_VERSION >= 90000 && FMT_VERSION < 120000,
              "fmt::detail::dragonbox::to_decimal is the digit source of the double form");

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Exactly eight digits of value < 10^8, two at a time on 32-bit numbers.
void putEightDigits(uint32_t value, char* p) {
  const uint32_t high = value / 10000, low = value % 10000;
  std::memcpy(p, kDigitPairs + 2 * (high / 100), 2);
  std::memcpy(p + 2, kDigitPairs + 2 * (high % 100), 2);
  std::memcpy(p + 4, kDigitPairs + 2 * (low / 100), 2);
  std::memcpy(p + 6, kDigitPairs + 2 * (low % 100), 2);
}

// The decimal digits of a significand (at most 17 digits), without leading
// zeros; returns the end.
char* putSignificand(uint64_t value, char* p) {
  if (value < 100000000) return std::to_chars(p, p + 8, uint32_t(value)).ptr;
  const uint64_t high = value / 100000000;
  const uint32_t low = uint32_t(value % 100000000);
  if (high < 100000000) {
    p = std::to_chars(p, p + 8, uint32_t(high)).ptr;
  } else {
    p = std::to_chars(p, p + 2, uint32_t(high / 100000000)).ptr;
    putEightDigits(uint32_t(high % 100000000), p);
    p += 8;
  }
  putEightDigits(low, p);
  return p + 8;
}

// A block of digits copied at once: more than the 17 of any significand.
constexpr size_t kDigitBlock = 20;

struct ShortestDigits {
  char digits[40];  // room to copy a block from any digit
  int count = 0;
  int pointPosition = 0;
};

ShortestDigits shortestDigits(double magnitude) {
  const auto decimal = fmt::detail::dragonbox::to_decimal(magnitude);
  uint64_t significand = decimal.significand;
  int exponent = decimal.exponent;
  while (significand % 10 == 0) {  // 25000 is 25 * 10^3
    significand /= 10;
    ++exponent;
  }
  ShortestDigits r;
  r.count = int(putSignificand(significand, r.digits) - r.digits);
  r.pointPosition = r.count + exponent;
  return r;
}

// A finite double in its shortest round-trip form: plain notation for 0 and
// magnitudes in [1e-6, 1e21), d[.ddd]e-X / e+XX beyond.
char* putJsonDouble(double value, char* p) {
  if (value == 0) {  // most ratios of a rarely searched keyword
    if (std::signbit(value)) *p++ = '-';
    *p++ = '0';
    return p;
  }
  if (std::signbit(value)) *p++ = '-';
  const double magnitude = std::fabs(value);
  const ShortestDigits d = shortestDigits(magnitude);
  if (magnitude < 1e-6 || magnitude >= 1e21) {
    // The exponent has as many digits as it needs: "1e-7", "1e-10", "1e+21".
    *p++ = d.digits[0];
    if (d.count > 1) {
      *p++ = '.';
      std::memcpy(p, d.digits + 1, kDigitBlock);
      p += d.count - 1;
    }
    const int exponent = d.pointPosition - 1;
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    return std::to_chars(p, p + 4, exponent < 0 ? -exponent : exponent).ptr;
  }
  // Plain form from the same digits, padded with zeros: 1.2345678901234568e20
  // is written 123456789012345680000, not with the binary value's 68 digits.
  const size_t count = size_t(d.count);
  if (d.pointPosition <= 0) {
    p = putLiteral(p, "0.");
    p = putZeros(size_t(-d.pointPosition), p);
    std::memcpy(p, d.digits, kDigitBlock);
    return p + count;
  }
  const size_t point = size_t(d.pointPosition);
  if (point >= count) {
    std::memcpy(p, d.digits, kDigitBlock);
    return putZeros(point - count, p + count);
  }
  std::memcpy(p, d.digits, kDigitBlock);
  p += point;
  *p++ = '.';
  std::memcpy(p, d.digits + point, kDigitBlock);
  return p + count - point;
}

Error nonFiniteError(const char* key, double value) {
  std::string text = "json: unsupported value: ";
  text += std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf");
  text += " in member ";
  text += key;
  return Error(std::move(text));
}

// Runs write straight into out, grown by maxSize bytes and trimmed to what
// was written. Filling the growth with zeros costs less than writing into a
// buffer aside and copying it over: the copy's wide loads would have to wait
// for the many small stores just made to that buffer.
template <typename Write>
void appendBounded(std::string& out, size_t maxSize, Write write) {
  const size_t start = out.size();
  out.resize(start + maxSize + kSlack);
  char* const begin = out.data() + start;
  char* const end = write(begin);
  out.resize(start + size_t(end - begin));
}

// The member names and punctuation of the document, with the longest value
// of each member.
constexpr size_t kFixedPartSize = sizeof(
    "{\"keyword\":,\"keywordPinYin\":,\"yearClickCount\":,\"yearCartCount\":,\"yearCount\":,"
    "\"weekClickCount\":,\"weekCartCount\":,\"weekCount\":,\"yearClickRatio\":,\"yearCartRatio\":,"
    "\"weekClickRatio\":,\"weekCartRatio\":,\"isBrand\":,\"isCategory\":,\"isManual\":,"
    "\"isSensitive\":,\"manualValue\":,\"wordRank\":,\"keywordVersion\":}");
constexpr size_t kMaxValuesSize = 7 * kMaxIntChars + 5 * kMaxDoubleChars + 4 * 5;

}  // namespace

void appendJsonString(std::string_view text, std::string& out) {
  appendBounded(out, maxJsonStringSize(text), [&](char* p) { return putJsonString(text, p); });
}

void appendJsonDouble(double value, std::string& out) {
  appendBounded(out, kMaxDoubleChars, [&](char* p) { return putJsonDouble(value, p); });
}

Status appendWordJson(const Word& w, std::string& out) {
  const struct {
    const char* key;
    double value;
  } numbers[] = {{"yearClickRatio", w.YearClickRatio},
                 {"yearCartRatio", w.YearCartRatio},
                 {"weekClickRatio", w.WeekClickRatio},
                 {"weekCartRatio", w.WeekCartRatio},
                 {"wordRank", w.WordRank}};
  for (const auto& n : numbers) {
    if (!std::isfinite(n.value)) return nonFiniteError(n.key, n.value);
  }
  const size_t maxSize = kFixedPartSize + kMaxValuesSize + maxJsonStringSize(w.Keyword) +
                         maxJsonStringSize(w.KeywordPinYin) + maxJsonStringSize(w.KeywordVersion);
  appendBounded(out, maxSize, [&](char* p) {
    p = putLiteral(p, "{\"keyword\":");
    p = putJsonString(w.Keyword, p);
    p = putLiteral(p, ",\"keywordPinYin\":");
    p = putJsonString(w.KeywordPinYin, p);
    p = putLiteral(p, ",\"yearClickCount\":");
    p = putInt(w.YearClickCount, p);
    p = putLiteral(p, ",\"yearCartCount\":");
    p = putInt(w.YearCartCount, p);
    p = putLiteral(p, ",\"yearCount\":");
    p = putInt(w.YearCount, p);
    p = putLiteral(p, ",\"weekClickCount\":");
    p = putInt(w.WeekClickCount, p);
    p = putLiteral(p, ",\"weekCartCount\":");
    p = putInt(w.WeekCartCount, p);
    p = putLiteral(p, ",\"weekCount\":");
    p = putInt(w.WeekCount, p);
    p = putLiteral(p, ",\"yearClickRatio\":");
    p = putJsonDouble(w.YearClickRatio, p);
    p = putLiteral(p, ",\"yearCartRatio\":");
    p = putJsonDouble(w.YearCartRatio, p);
    p = putLiteral(p, ",\"weekClickRatio\":");
    p = putJsonDouble(w.WeekClickRatio, p);
    p = putLiteral(p, ",\"weekCartRatio\":");
    p = putJsonDouble(w.WeekCartRatio, p);
    p = putLiteral(p, ",\"isBrand\":");
    p = putBool(w.IsBrand, p);
    p = putLiteral(p, ",\"isCategory\":");
    p = putBool(w.IsCategory, p);
    p = putLiteral(p, ",\"isManual\":");
    p = putBool(w.IsManual, p);
    p = putLiteral(p, ",\"isSensitive\":");
    p = putBool(w.IsSensitive, p);
    p = putLiteral(p, ",\"manualValue\":");
    p = putInt(w.ManualValue, p);
    p = putLiteral(p, ",\"wordRank\":");
    p = putJsonDouble(w.WordRank, p);
    p = putLiteral(p, ",\"keywordVersion\":");
    p = putJsonString(w.KeywordVersion, p);
    *p++ = '}';
    return p;
  });
  return Status::Ok();
}

}  // namespace suggest
