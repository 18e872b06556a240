// The pinyin form of a keyword: each Chinese character replaced by its first
// toneless reading (ü written v), every other character kept in place.
#pragma once

#include <string>
#include <string_view>

namespace suggest {

std::string convertToPinyin(std::string_view str);

// The same into out, reusing its buffer.
void convertToPinyinInto(std::string_view str, std::string& out);

// Builds the readings table now rather than at the first call; the table is
// read-only afterwards.
void preparePinyin();

// The toneless first reading of one code point, or empty when it has none.
std::string_view tonelessFirstReading(char32_t cp);

}  // namespace suggest
