#include "pipeline/word_json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "support/utf8.h"

namespace suggest {
namespace {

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

// Control bytes and < > & (kept out of HTML contexts) become \u00XX.
void appendAsciiEscape(unsigned char b, std::string& out) {
  switch (b) {
    case '"': out.append("\\\"", 2); return;
    case '\\': out.append("\\\\", 2); return;
    case '\n': out.append("\\n", 2); return;
    case '\r': out.append("\\r", 2); return;
    case '\t': out.append("\\t", 2); return;
    default: {
      const char e[6] = {'\\', 'u', '0', '0', kHexDigits[b >> 4], kHexDigits[b & 0xF]};
      out.append(e, 6);
    }
  }
}

template <size_t N>
void appendLiteral(std::string& out, const char (&text)[N]) {
  out.append(text, N - 1);
}

void appendInt(int32_t value, std::string& out) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;  // an int32 always fits
  out.append(buf, end);
}

void appendBool(bool value, std::string& out) {
  if (value) {
    appendLiteral(out, "true");
  } else {
    appendLiteral(out, "false");
  }
}

Error nonFiniteError(const char* key, double value) {
  std::string text = "json: unsupported value: ";
  text += std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf");
  text += " in member ";
  text += key;
  return Error(std::move(text));
}

}  // namespace

void appendJsonString(std::string_view text, std::string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  out.push_back('"');
  size_t runStart = 0;  // first byte not yet written
  size_t i = 0;
  while (i < n) {
    const uint8_t cls = kByteClass[s[i]];
    if (cls == kCopy) {
      ++i;
      continue;
    }
    if (cls == kMultiByte) {
      const DecodedCodePoint d = decodeUtf8At(text, i);
      const bool undecodable = d.length == 1;  // a valid U+FFFD takes three bytes
      if (!undecodable && d.codePoint != 0x2028 && d.codePoint != 0x2029) {
        i += d.length;  // valid text stays in the run
        continue;
      }
      out.append(text.data() + runStart, i - runStart);
      if (undecodable) {
        appendLiteral(out, "\\ufffd");
      } else {
        appendLiteral(out, "\\u202");
        out.push_back(d.codePoint == 0x2028 ? '8' : '9');
      }
      i += d.length;
      runStart = i;
      continue;
    }
    out.append(text.data() + runStart, i - runStart);
    appendAsciiEscape(s[i], out);
    runStart = ++i;
  }
  out.append(text.data() + runStart, n - runStart);
  out.push_back('"');
}

void appendJsonDouble(double value, std::string& out) {
  if (value == 0) {  // most ratios of a rarely searched keyword
    if (std::signbit(value)) out.push_back('-');
    out.push_back('0');
    return;
  }
  // The shortest round-trip digits in exponent form, e.g. "-2.5e-08".
  char sci[32];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  (void)ec;  // 32 bytes hold every double
  const size_t len = static_cast<size_t>(end - sci);
  const double magnitude = std::fabs(value);
  if (magnitude < 1e-6 || magnitude >= 1e21) {
    // A negative exponent of one digit loses its leading zero ("2.5e-8");
    // all other exponents keep at least two digits.
    if (sci[len - 4] == 'e' && sci[len - 3] == '-' && sci[len - 2] == '0') {
      out.append(sci, len - 2);
      out.push_back(sci[len - 1]);
    } else {
      out.append(sci, len);
    }
    return;
  }
  // Plain form from the same digits, padded with zeros: 1.2345678901234568e20
  // is written 123456789012345680000, not with the binary value's 68 digits.
  const char* p = sci;
  if (*p == '-') out.push_back(*p++);
  const char* e = static_cast<const char*>(std::memchr(p, 'e', static_cast<size_t>(end - p)));
  char digits[20];
  size_t count = 0;
  for (const char* q = p; q < e; ++q) {
    if (*q != '.') digits[count++] = *q;
  }
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  if (exponent < 0) {
    out.append("0.", 2);
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits, count);
  } else if (static_cast<size_t>(exponent) + 1 >= count) {
    out.append(digits, count);
    out.append(static_cast<size_t>(exponent) + 1 - count, '0');
  } else {
    out.append(digits, static_cast<size_t>(exponent) + 1);
    out.push_back('.');
    out.append(digits + exponent + 1, count - static_cast<size_t>(exponent) - 1);
  }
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
  // The fixed part of a document is about 330 bytes; one reservation covers
  // most records.
  out.reserve(out.size() + 360 + w.Keyword.size() + w.KeywordPinYin.size() +
              w.KeywordVersion.size());
  appendLiteral(out, "{\"keyword\":");
  appendJsonString(w.Keyword, out);
  appendLiteral(out, ",\"keywordPinYin\":");
  appendJsonString(w.KeywordPinYin, out);
  appendLiteral(out, ",\"yearClickCount\":");
  appendInt(w.YearClickCount, out);
  appendLiteral(out, ",\"yearCartCount\":");
  appendInt(w.YearCartCount, out);
  appendLiteral(out, ",\"yearCount\":");
  appendInt(w.YearCount, out);
  appendLiteral(out, ",\"weekClickCount\":");
  appendInt(w.WeekClickCount, out);
  appendLiteral(out, ",\"weekCartCount\":");
  appendInt(w.WeekCartCount, out);
  appendLiteral(out, ",\"weekCount\":");
  appendInt(w.WeekCount, out);
  appendLiteral(out, ",\"yearClickRatio\":");
  appendJsonDouble(w.YearClickRatio, out);
  appendLiteral(out, ",\"yearCartRatio\":");
  appendJsonDouble(w.YearCartRatio, out);
  appendLiteral(out, ",\"weekClickRatio\":");
  appendJsonDouble(w.WeekClickRatio, out);
  appendLiteral(out, ",\"weekCartRatio\":");
  appendJsonDouble(w.WeekCartRatio, out);
  appendLiteral(out, ",\"isBrand\":");
  appendBool(w.IsBrand, out);
  appendLiteral(out, ",\"isCategory\":");
  appendBool(w.IsCategory, out);
  appendLiteral(out, ",\"isManual\":");
  appendBool(w.IsManual, out);
  appendLiteral(out, ",\"isSensitive\":");
  appendBool(w.IsSensitive, out);
  appendLiteral(out, ",\"manualValue\":");
  appendInt(w.ManualValue, out);
  appendLiteral(out, ",\"wordRank\":");
  appendJsonDouble(w.WordRank, out);
  appendLiteral(out, ",\"keywordVersion\":");
  appendJsonString(w.KeywordVersion, out);
  out.push_back('}');
  return Status::Ok();
}

}  // namespace suggest
