#include "text/keyword.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "support/console.h"
#include "support/unicode10.h"
#include "support/utf8.h"
#include "text/bounded_text.h"
#include "text/utf8_fast.h"

namespace suggest {

namespace {

// Stands in until the process installs t2s, so that code cleaning keywords
// without conversion data (tests, tools) leaves Chinese text as it is.
class UnchangedText final : public Converter {
 public:
  Result<std::string> convert(std::string_view text) const override { return std::string(text); }
  Status convertAppend(std::string_view text, std::string& out) const override {
    out.append(text);
    return Status::Ok();
  }
};

std::unique_ptr<Converter>& installedT2s() {
  static std::unique_ptr<Converter> converter = std::make_unique<UnchangedText>();
  return converter;
}

// What lower-casing and folding do with an ASCII byte.
enum AsciiClass : uint8_t { kKeep = 0, kUpper = 1, kSpace = 2 };

constexpr std::array<uint8_t, 128> makeAsciiClasses() {
  std::array<uint8_t, 128> t{};
  for (int b = 'A'; b <= 'Z'; ++b) t[b] = kUpper;
  for (int b = '\t'; b <= '\r'; ++b) t[b] = kSpace;
  t[' '] = kSpace;
  return t;
}
constexpr std::array<uint8_t, 128> kAsciiClass = makeAsciiClasses();

// Every White_Space code point above ASCII lies in one of these spans; the
// property itself decides within them.
bool mayBeWhiteSpace(char32_t cp) {
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x205F) || cp == 0x3000;
}

// From the CJK punctuation after U+3000 to the end of the unified
// ideographs: three-byte code points with no lower-case mapping and no
// white space, so the fold copies them without asking the tables.
constexpr char32_t kCaselessCjkFirst = 0x3001;
constexpr char32_t kCaselessCjkLast = 0x9FFF;

bool isCaselessCjk(char32_t cp) { return cp - kCaselessCjkFirst <= kCaselessCjkLast - kCaselessCjkFirst; }

uint64_t loadEightBytes(const unsigned char* s) {
  uint64_t word;
  std::memcpy(&word, s, 8);
  return word;
}

void storeEightBytes(char* p, uint64_t word) { std::memcpy(p, &word, 8); }

// The eight-byte steps below read bytes in memory order from the low end.
static_assert(std::endian::native == std::endian::little);

constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// How many leading bytes of word (in memory order) are ASCII above the
// space: none of them is white space, and only A-Z change. At least one when
// the first byte is one of them.
size_t printableAsciiPrefix(uint64_t word) {
  // A byte's high bit is set when it is 0x80 or more, or when it is at most
  // 0x20 (the borrow of the subtraction can only wrongly mark bytes after
  // the first marked one, which do not count).
  const uint64_t stops = (word | ((word - 0x21 * kEveryByte) & ~word)) & kHighBits;
  return stops == 0 ? 8 : static_cast<size_t>(std::countr_zero(stops)) / 8;
}

// A-Z to a-z in each byte of word that is below 0x80; other bytes as they are
// when they are ASCII (bytes from the first non-ASCII one on are not used).
uint64_t lowerAsciiEight(uint64_t word) {
  const uint64_t ascii = word & ~kHighBits;
  const uint64_t atLeastA = ascii + (0x80 - 'A') * kEveryByte;
  const uint64_t aboveZ = ascii + (0x80 - 'Z' - 1) * kEveryByte;
  const uint64_t upper = (atLeastA ^ aboveZ) & ~word & kHighBits;
  return word | (upper >> 2);
}

char* putUtf8(char32_t cp, char* p) {
  if (cp < 0x80) {
    *p++ = char(cp);
  } else if (cp < 0x800) {
    *p++ = char(0xC0 | (cp >> 6));
    *p++ = char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *p++ = char(0xE0 | (cp >> 12));
    *p++ = char(0x80 | ((cp >> 6) & 0x3F));
    *p++ = char(0x80 | (cp & 0x3F));
  } else {
    *p++ = char(0xF0 | (cp >> 18));
    *p++ = char(0x80 | ((cp >> 12) & 0x3F));
    *p++ = char(0x80 | ((cp >> 6) & 0x3F));
    *p++ = char(0x80 | (cp & 0x3F));
  }
  return p;
}

// Lower-cases by the simple mapping and folds White_Space runs to one space,
// dropping them at both ends; an undecodable byte becomes U+FFFD.
// build(maxSize, fill) makes the result: a fresh string or a reused one.
template <typename Build>
auto lowerAndFoldWith(std::string_view text, Build build) {
  // Each input byte gives at most three output bytes: U+FFFD for a stray
  // byte, and no lower-case mapping more than doubles a character's length.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  return build(3 * text.size(), [&](char* const begin) {
    // Local copies of the input's place and size: the compiler cannot tell
    // that the bytes written here leave them unchanged, and would reload them.
    const std::string_view in = text;
    const unsigned char* const src = s;
    char* p = begin;
    bool spacePending = false;  // white space seen since the last character
    for (size_t pos = 0; pos < in.size();) {
      const unsigned char b = src[pos];
      if (b > ' ' && b < 0x80 && pos + 8 <= in.size()) {
        // A run of printable ASCII, eight bytes at a time: all eight are
        // lower-cased and stored (the buffer has room), the run's part kept.
        const uint64_t word = loadEightBytes(src + pos);
        const size_t run = printableAsciiPrefix(word);
        if (spacePending && p != begin) *p++ = ' ';
        spacePending = false;
        storeEightBytes(p, lowerAsciiEight(word));
        p += run;
        pos += run;
        continue;
      }
      if (b < 0x80) {
        ++pos;
        const uint8_t cls = kAsciiClass[b];
        if (cls == kSpace) {
          spacePending = true;
          continue;
        }
        if (spacePending && p != begin) *p++ = ' ';
        spacePending = false;
        *p++ = cls == kUpper ? char(b + ('a' - 'A')) : char(b);
        continue;
      }
      // U+4000 to U+9FFF are caseless CJK by their lead byte alone (any two
      // continuation bytes after it make a valid sequence): no decoding.
      const bool byLeadByte = b - 0xE4u <= 0xE9u - 0xE4u && pos + 2 < in.size() &&
                              (src[pos + 1] & 0xC0) == 0x80 && (src[pos + 2] & 0xC0) == 0x80;
      DecodedCodePoint d{};
      if (!byLeadByte) d = decodeUtf8Fast(in, pos);
      if (byLeadByte || isCaselessCjk(d.codePoint)) {  // most of Chinese text: copied as it is
        if (spacePending && p != begin) *p++ = ' ';
        spacePending = false;
        std::memcpy(p, src + pos, 3);
        p += 3;
        pos += 3;
        continue;
      }
      if (mayBeWhiteSpace(d.codePoint) && isWhiteSpace(d.codePoint)) {
        pos += d.length;
        spacePending = true;
        continue;
      }
      if (spacePending && p != begin) *p++ = ' ';
      spacePending = false;
      const char32_t lower = simpleLowercase(d.codePoint);
      if (lower == d.codePoint && d.length == 3) {  // most of CJK text
        p[0] = char(src[pos]);
        p[1] = char(src[pos + 1]);
        p[2] = char(src[pos + 2]);
        p += 3;
      } else if (lower == d.codePoint && d.length > 1) {
        std::memcpy(p, src + pos, d.length);  // valid and unchanged: the same bytes
        p += d.length;
      } else {
        p = putUtf8(lower, p);
      }
      pos += d.length;
    }
    return p;
  });
}

}  // namespace

void installT2s(std::unique_ptr<Converter> converter) {
  if (converter) installedT2s() = std::move(converter);
}

const Converter& t2s() { return *installedT2s(); }

std::string cleanKeyword(std::string_view keyword) {
  std::string cleaned;
  // The converted text lives only until it is folded; each thread keeps one
  // buffer for it.
  thread_local std::string converted;
  converted.clear();
  if (Status s = t2s().convertAppend(keyword, converted); !s.ok()) {
    writeStdout(s.error().text() + "\n");
    return cleaned;
  }
  return lowerAndFoldWith(converted, [](size_t maxSize, auto fill) { return buildBoundedText(maxSize, fill); });
}

void cleanKeywordInto(std::string_view keyword, std::string& out) {
  thread_local std::string converted;
  converted.clear();
  if (Status s = t2s().convertAppend(keyword, converted); !s.ok()) {
    writeStdout(s.error().text() + "\n");
    out.clear();
    return;
  }
  lowerAndFoldWith(converted, [&out](size_t maxSize, auto fill) {
    buildBoundedTextInto(out, maxSize, fill);
    return 0;
  });
}

}  // namespace suggest
