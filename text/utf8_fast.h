// UTF-8 decoding with the common cases of keyword text inline: ASCII and
// valid three-byte sequences (all of the CJK blocks). Same results as
// decodeUtf8At, which handles everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "support/utf8.h"

namespace suggest {

inline DecodedCodePoint decodeUtf8Fast(std::string_view text, size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char b0 = s[pos];
  if (b0 < 0x80) return {b0, 1};
  if ((b0 & 0xF0) == 0xE0 && pos + 2 < text.size() && (s[pos + 1] & 0xC0) == 0x80 &&
      (s[pos + 2] & 0xC0) == 0x80) {
    const char32_t cp = char32_t((b0 & 0x0F) << 12 | (s[pos + 1] & 0x3F) << 6 | (s[pos + 2] & 0x3F));
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3};
  }
  return decodeUtf8At(text, pos);
}

// True when no byte of text decodes as a stray U+FFFD.
inline bool isValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t pos = 0; pos < text.size();) {
    if (s[pos] < 0x80) {
      // Skip ASCII eight bytes at a time while no byte has its top bit set.
      uint64_t word;
      while (pos + 8 <= text.size() && (std::memcpy(&word, s + pos, 8), (word & 0x8080808080808080ull) == 0)) {
        pos += 8;
      }
      if (pos < text.size() && s[pos] < 0x80) ++pos;
      continue;
    }
    const DecodedCodePoint d = decodeUtf8Fast(text, pos);
    if (d.codePoint == kReplacementCharacter && d.length == 1) return false;
    pos += d.length;
  }
  return true;
}

}  // namespace suggest
