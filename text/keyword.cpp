#include "text/keyword.h"

#include <utility>

#include "support/console.h"
#include "support/unicode10.h"
#include "support/utf8.h"

namespace suggest {

namespace {

// Stands in until the process installs t2s, so that code cleaning keywords
// without conversion data (tests, tools) leaves Chinese text as it is.
class UnchangedText final : public Converter {
 public:
  Result<std::string> convert(std::string_view text) const override { return std::string(text); }
};

std::unique_ptr<Converter>& installedT2s() {
  static std::unique_ptr<Converter> converter = std::make_unique<UnchangedText>();
  return converter;
}

bool isAsciiWhiteSpace(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

// Lower-cases by the simple mapping and folds White_Space runs to one space,
// dropping them at both ends; an undecodable byte becomes U+FFFD.
std::string lowerAndFold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  bool spacePending = false;  // white space seen since the last character
  for (size_t pos = 0; pos < text.size();) {
    const unsigned char b = s[pos];
    if (b < 0x80) {
      ++pos;
      if (isAsciiWhiteSpace(b)) {
        spacePending = true;
        continue;
      }
      if (spacePending && !out.empty()) out += ' ';
      spacePending = false;
      out += (b >= 'A' && b <= 'Z') ? char(b + ('a' - 'A')) : char(b);
      continue;
    }
    const DecodedCodePoint d = decodeUtf8At(text, pos);
    pos += d.length;
    if (isWhiteSpace(d.codePoint)) {
      spacePending = true;
      continue;
    }
    if (spacePending && !out.empty()) out += ' ';
    spacePending = false;
    appendUtf8(out, simpleLowercase(d.codePoint));
  }
  return out;
}

}  // namespace

void installT2s(std::unique_ptr<Converter> converter) {
  if (converter) installedT2s() = std::move(converter);
}

const Converter& t2s() { return *installedT2s(); }

std::string cleanKeyword(std::string_view keyword) {
  Result<std::string> converted = t2s().convert(keyword);
  if (!converted) {
    writeStdout(converted.error().text() + "\n");
    return std::string();
  }
  return lowerAndFold(*converted);
}

}  // namespace suggest
