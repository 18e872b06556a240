// The names of index generations: search_suggest_index-YYYYMMDDhhmmss, the
// run's start in UTC. Names of one alias sort in the order the runs began.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace suggest {

// "<alias>-YYYYMMDDhhmmss" for the moment, in UTC.
std::string generationName(std::string_view alias, std::chrono::system_clock::time_point moment);

// True when name is "<alias>-" followed by exactly fourteen digits.
bool isGenerationName(std::string_view alias, std::string_view name);

}  // namespace suggest
