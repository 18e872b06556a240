#include "dictionaries/manual_loader.h"

#include <limits>

#include "dictionaries/corpus_reader.h"
#include "support/console.h"
#include "support/unicode10.h"
#include "support/utf8.h"
#include "text/keyword.h"

namespace suggest {
namespace {

enum class ParseFailure { kNone, kSyntax, kRange };

struct ParsedInt64 {
  int64_t value = 0;
  ParseFailure failure = ParseFailure::kNone;
};

// A signed 64-bit decimal: an optional "+" or "-", then digits only. An
// overflow is reported as soon as it happens, before any later bad byte, and
// gives the nearest limit.
ParsedInt64 parseInt64(std::string_view text) {
  if (text.empty()) return {0, ParseFailure::kSyntax};
  bool negative = false;
  std::string_view digits = text;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return {0, ParseFailure::kSyntax};

  constexpr uint64_t kMaxUnsigned = std::numeric_limits<uint64_t>::max();
  constexpr uint64_t kCutoff = kMaxUnsigned / 10 + 1;
  uint64_t n = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return {0, ParseFailure::kSyntax};
    if (n >= kCutoff || n * 10 > kMaxUnsigned - static_cast<uint64_t>(c - '0')) {
      overflow = true;
      break;
    }
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }

  constexpr uint64_t kSignBit = uint64_t{1} << 63;
  if (!negative && (overflow || n >= kSignBit)) {
    return {std::numeric_limits<int64_t>::max(), ParseFailure::kRange};
  }
  if (negative && (overflow || n > kSignBit)) {
    return {std::numeric_limits<int64_t>::min(), ParseFailure::kRange};
  }
  // Two's complement negation also gives the minimum for n == 2^63.
  return {static_cast<int64_t>(negative ? 0 - n : n), ParseFailure::kNone};
}

void appendHexByte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// \u and four lower-case hex digits, or \U and eight above U+FFFF.
void appendCodePointEscape(std::string& out, char32_t cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  const int digits = cp > 0xFFFF ? 8 : 4;
  out += digits == 8 ? "\\U" : "\\u";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

// The input in double quotes, with the usual backslash escapes: named ones
// for the common control characters, \xNN for other ASCII controls and
// undecodable bytes, \uXXXX (\UXXXXXXXX above U+FFFF) for every other
// character that does not print, so that no invisible or line-breaking
// character hides in the error line; all printing UTF-8 text as it is.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (size_t pos = 0; pos < text.size();) {
    DecodedCodePoint d = decodeUtf8At(text, pos);
    unsigned char b = static_cast<unsigned char>(text[pos]);
    if (d.codePoint == kReplacementCharacter && d.length == 1) {
      appendHexByte(out, b);
    } else if (d.codePoint < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (b < 0x20 || b == 0x7F) {
            appendHexByte(out, b);
          } else {
            out += static_cast<char>(b);
          }
      }
    } else if (!isPrinting(d.codePoint)) {
      appendCodePointEscape(out, d.codePoint);
    } else {
      out.append(text.substr(pos, d.length));
    }
    pos += d.length;
  }
  out += '"';
  return out;
}

// One manual weight entry: field 1 the keyword, field 2 the weight, further
// fields ignored.
void addManualLine(std::string_view line, std::unordered_map<std::string, int32_t>& manualMap) {
  size_t bar = line.find('|');
  if (bar == std::string_view::npos) return;  // no weight field: not an entry
  std::string_view keyword = line.substr(0, bar);
  std::string_view weight = line.substr(bar + 1);
  weight = weight.substr(0, weight.find('|'));
  manualMap[cleanKeyword(keyword)] = strToInt(weight);
}

}  // namespace

int32_t strToInt(std::string_view str) {
  if (str.empty() || str == "\\N") return 0;
  ParsedInt64 parsed = parseInt64(str);
  if (parsed.failure != ParseFailure::kNone) {
    writeStdout("strconv.ParseInt: parsing " + quote(str) + ": " +
                (parsed.failure == ParseFailure::kSyntax ? "invalid syntax" : "value out of range") +
                "\n");
  }
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(parsed.value)));
}

Status loadManual(const std::string& folder, ReferenceDictionaries& dictionaries) {
  Status listed =
      readCorpusFolder(folder, [&](std::string_view line) { addManualLine(line, dictionaries.manualMap); });
  writeStdout(dumpMap(dictionaries.manualMap) + "\n");
  return listed;
}

}  // namespace suggest
