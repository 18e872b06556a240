// A text as a JSON string for the small bodies the program writes by hand
// (index settings, a generation's mark): quotes, backslashes and control
// characters escaped, every other byte as it is.
#pragma once

#include <string>
#include <string_view>

namespace suggest {

std::string jsonQuoted(std::string_view text);

}  // namespace suggest
