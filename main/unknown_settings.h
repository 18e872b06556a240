// Warnings about SUGGEST_* variables that the program does not read: a
// misspelt name would otherwise leave its setting at the default without a
// word. Only names are looked at; a value is never read or shown.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace suggest {

// The names of the variables set in an environment, in any order.
using EnvironmentNames = std::function<std::vector<std::string>()>;

// The names of the process environment.
EnvironmentNames defaultEnvironmentNames();

// One line per SUGGEST_* name that knownSettingNames() does not hold, in
// the order of the names:
//   unknown setting SUGGEST_ES_URLS; did you mean SUGGEST_ES_URL?
//   unknown setting SUGGEST_FOO
// The suggestion is the known name nearest by edit distance, the first of
// those as near, when it is at most 3 edits away.
std::vector<std::string> unknownSettingWarnings(const EnvironmentNames& names = defaultEnvironmentNames());

// Edits (insert, delete or replace a byte, or swap two neighbours) that turn
// a into b.
size_t editDistance(std::string_view a, std::string_view b);

}  // namespace suggest
