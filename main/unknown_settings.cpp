/*
 * Names taken from the environment are narrowed to the prefixed ones that the settings reader does
 * not know, then sorted, made unique and turned into one warning line each. For each of them, a
 * scan over the known names finds the one with the smallest edit distance. The environment is
 * walked when the returned callback runs, not when it is created.
 */
#include "main/unknown_settings.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "main/settings.h"

extern char** environ;

namespace suggest {
namespace {

constexpr std::string_view kPrefix = "SUGGEST_";
constexpr size_t kMostEdits = 3;

bool isKnown(std::string_view name) {
  const auto& known = knownSettingNames();
  return std::find(known.begin(), known.end(), name) != known.end();
}

// The known name nearest to name, or "" when none is close enough.
std::string_view nearestKnown(std::string_view name) {
  std::string_view best;
  size_t bestDistance = std::numeric_limits<size_t>::max();
  for (std::string_view known : knownSettingNames()) {
    const size_t d = editDistance(name, known);
    if (d < bestDistance) {
      best = known;
      bestDistance = d;
    }
  }
  // With no known names the distance stays at the maximum, so this also yields the empty view.
  return bestDistance <= kMostEdits ? best : std::string_view();
}

}  // namespace

EnvironmentNames defaultEnvironmentNames() {
  return [] {
    std::vector<std::string> names;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      // An entry without '=' is kept whole, since substr accepts npos as a length.
      names.emplace_back(text.substr(0, text.find('=')));
    }
    return names;
  };
}

std::vector<std::string> unknownSettingWarnings(const EnvironmentNames& names) {
  std::vector<std::string> unknown;
  for (std::string& name : names()) {
    if (name.starts_with(kPrefix) && !isKnown(name)) unknown.push_back(std::move(name));
  }
  std::sort(unknown.begin(), unknown.end());
  // std::unique drops only adjacent repeats, so the sort must come first.
  unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
  std::vector<std::string> warnings;
  for (const std::string& name : unknown) {
    std::string line = "unknown setting " + name;
    if (std::string_view near = nearestKnown(name); !near.empty()) {
      line += "; did you mean ";
      line += near;
      line += "?";
    }
    warnings.push_back(std::move(line));
  }
  return warnings;
}

size_t editDistance(std::string_view a, std::string_view b) {
  // Optimal string alignment: three rows of the distance table.
  std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t replace = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, replace});
      // For "ab" and "ba", i = j = 2 gives before[0] + 1 = 1, where two replacements would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    // Row i-1 moves to before, then row i to previous; current keeps a stale row that the next
    // pass overwrites.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  // The swaps left the last row here; for an empty a it is still the initial row, giving b.size().
  return previous[b.size()];
}

}  // namespace suggest
