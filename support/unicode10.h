// Character properties of Unicode 10.0, from generated tables (the system's
// own, not the platform's ICU, whose newer version maps more code points).
#pragma once

namespace suggest {

// The simple lower-case mapping; a code point without one maps to itself.
char32_t simpleLowercase(char32_t cp);

// The White_Space property.
bool isWhiteSpace(char32_t cp);

// General category Nd (decimal digit number).
bool isDecimalDigit(char32_t cp);

// A printing character: a letter, mark, number, punctuation or symbol, or
// U+0020. Controls, format characters, other spaces, line and paragraph
// separators, private use and unassigned code points do not print.
bool isPrinting(char32_t cp);

}  // namespace suggest
