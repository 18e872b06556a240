// The command line: no argument runs the task; --check, --help and --version
// do what they say; "suggest PREFIX [--size N]" asks the cluster what the
// search box offers for PREFIX; anything else is a usage error (exit status 2).
#pragma once

#include <string>

namespace suggest {

enum class Command { kRun, kCheck, kHelp, kVersion, kSuggest, kUsageError };

struct CommandLine {
  Command command = Command::kRun;
  std::string error;  // for kUsageError: what was wrong, for standard error
  std::string prefix;    // for kSuggest: what the user has typed, never empty
  int size = 10;         // for kSuggest: most suggestions shown, 1 to 10,000
};

CommandLine parseCommandLine(int argc, const char* const* argv);

// The text of --help and of --version, each ending in a line feed.
std::string usageText();
std::string versionText();

}  // namespace suggest
