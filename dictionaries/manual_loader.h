// The manual weight corpus: keywords weighted by hand, one "keyword|weight"
// entry per line, read from every file of one folder into manualMap.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pipeline/dictionaries.h"
#include "support/error.h"

namespace suggest {

// Fills dictionaries.manualMap from the files of folder (a path without a
// trailing separator) and prints it in the dump form. A later entry for the
// same cleaned keyword replaces an earlier one. A line without a "|" names
// no weight and is skipped, the empty line included. A folder that cannot be
// listed gives the empty dictionary and its dump all the same, and the
// listing's error ("cannot list <folder>: <reason>"): a run goes on without
// manual weights, the caller only logs it.
Status loadManual(const std::string& folder, ReferenceDictionaries& dictionaries);

// A weight text to its signed 32-bit weight. "\N" and "" give 0 silently.
// Otherwise the text is parsed as a signed 64-bit decimal and its low 32 bits
// are the result. A text that does not parse prints one line,
//   strconv.ParseInt: parsing "<text>": invalid syntax | value out of range
// and gives 0, or for a number beyond the 64-bit range the low 32 bits of the
// nearest 64-bit limit (-1 above, 0 below).
int32_t strToInt(std::string_view str);

}  // namespace suggest
