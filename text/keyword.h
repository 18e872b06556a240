// The normal form of a keyword: converted to Simplified Chinese by the
// process-wide converter t2s, lower-cased by Unicode 10.0's simple mapping,
// white space folded to single spaces.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "text/converter.h"

namespace suggest {

// Installs the process-wide converter; done once at process start, before
// any keyword is cleaned and before any other thread starts. Until then t2s
// leaves every text unchanged. A null converter is ignored.
void installT2s(std::unique_ptr<Converter> converter);
const Converter& t2s();

// Never fails: when the conversion reports an error, its text and a line
// feed go to standard output and the cleaned keyword is empty.
std::string cleanKeyword(std::string_view keyword);

// The same into out, reusing its buffer: for a caller that cleans one
// keyword after another.
void cleanKeywordInto(std::string_view keyword, std::string& out);

}  // namespace suggest
