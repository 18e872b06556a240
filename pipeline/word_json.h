// The JSON document of a suggestion record: nineteen members in field order,
// every member always written, no white space, no line end.
#pragma once

#include <string>
#include <string_view>

#include "pipeline/word.h"
#include "support/error.h"

namespace suggest {

// Appends the document of w to out. A ratio or rank that is not a finite
// number has no JSON form: the record is refused and out is left unchanged.
Status appendWordJson(const Word& w, std::string& out);

// Appends text as a quoted JSON string with the document's escapes: < > &,
// U+2028 and U+2029 as \u escapes, each undecodable byte as \ufffd.
void appendJsonString(std::string_view text, std::string& out);

// Appends a finite double in its shortest round-trip form: plain notation for
// 0 and magnitudes in [1e-6, 1e21), exponent notation (1e-7, 1e+21) beyond.
void appendJsonDouble(double value, std::string& out);

}  // namespace suggest
