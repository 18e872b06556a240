#include "main/command_line.h"

#include <string_view>

namespace suggest {

CommandLine parseCommandLine(int argc, const char* const* argv) {
  if (argc <= 1) return {};
  if (argc > 2) {
    return {Command::kUsageError, "suggest-rebuild: one option at most; try 'suggest-rebuild --help'"};
  }
  const std::string_view option = argv[1];
  if (option == "--check") return {Command::kCheck, {}};
  if (option == "--help") return {Command::kHelp, {}};
  if (option == "--version") return {Command::kVersion, {}};
  return {Command::kUsageError,
          "suggest-rebuild: unknown argument '" + std::string(option) + "'; try 'suggest-rebuild --help'"};
}

std::string usageText() {
  return "Usage: suggest-rebuild [--check | --help | --version]\n"
         "\n"
         "Rebuilds the search suggestion index search_suggest_index from the keyword\n"
         "statistics of the data warehouse. Every setting comes from the environment\n"
         "(SUGGEST_*; see /etc/default/suggest-rebuild or the README).\n"
         "\n"
         "  (no option)  run once; exit status 0 when everything was delivered, 1 when\n"
         "               the run finished but lost something, 2 when it stopped\n"
         "  --check      check the settings, the conversion data, both databases, the\n"
         "               cluster and the corpus folders, one line each, writing\n"
         "               nothing; exit status 0 when every check passes, else 2\n"
         "  --help       show this text\n"
         "  --version    show the version\n";
}

std::string versionText() { return std::string("suggest-rebuild ") + SUGGEST_VERSION + "\n"; }

}  // namespace suggest
