#include "generations/generation_name.h"

#include <ctime>

#include <fmt/format.h>

namespace suggest {

std::string generationName(std::string_view alias, std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{}-{:04}{:02}{:02}{:02}{:02}{:02}", alias, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

bool isGenerationName(std::string_view alias, std::string_view name) {
  constexpr size_t kDigits = 14;
  if (name.size() != alias.size() + 1 + kDigits) return false;
  if (name.substr(0, alias.size()) != alias || name[alias.size()] != '-') return false;
  for (char c : name.substr(alias.size() + 1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace suggest
