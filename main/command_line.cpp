#include "main/command_line.h"

#include <charconv>
#include <string_view>

#include "suggestions/suggestion_query.h"

namespace suggest {
namespace {

CommandLine commandOnly(Command command) {
  CommandLine line;
  line.command = command;
  return line;
}

CommandLine usageError(const std::string& what) {
  CommandLine line = commandOnly(Command::kUsageError);
  line.error = "suggest-rebuild: " + what + "; try 'suggest-rebuild --help'";
  return line;
}

// suggest PREFIX [--size N], the option before or after the prefix.
CommandLine parseSuggest(int argc, const char* const* argv) {
  CommandLine line = commandOnly(Command::kSuggest);
  bool havePrefix = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--size") {
      if (i + 1 >= argc) return usageError("--size needs a number");
      const std::string_view text = argv[++i];
      int size = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
      if (ec != std::errc() || end != text.data() + text.size() || size < 1 || size > kMaxSuggestions) {
        return usageError("--size is '" + std::string(text) + "', not a whole number from 1 to " +
                          std::to_string(kMaxSuggestions));
      }
      line.size = size;
    } else if (havePrefix) {
      return usageError("suggest takes one prefix; quote a prefix with spaces");
    } else {
      line.prefix = arg;
      havePrefix = true;
    }
  }
  if (line.prefix.empty()) return usageError("suggest needs a prefix");
  return line;
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
  if (argc <= 1) return {};
  if (std::string_view(argv[1]) == "suggest") return parseSuggest(argc, argv);
  if (argc > 2) return usageError("one option at most");
  const std::string_view option = argv[1];
  if (option == "--check") return commandOnly(Command::kCheck);
  if (option == "--help") return commandOnly(Command::kHelp);
  if (option == "--version") return commandOnly(Command::kVersion);
  return usageError("unknown argument '" + std::string(option) + "'");
}

std::string usageText() {
  return "Usage: suggest-rebuild [--check | --help | --version]\n"
         "       suggest-rebuild suggest PREFIX [--size N]\n"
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
         "  --version    show the version\n"
         "  suggest PREFIX [--size N]\n"
         "               print the N (default 10) best-ranked suggestions for PREFIX\n"
         "               from search_suggest_index, one a line: keyword, pinyin and\n"
         "               rank, separated by tabs; uses the cluster settings of a run;\n"
         "               exit status 0 with suggestions, 1 with none, 2 on an error\n";
}

std::string versionText() { return std::string("suggest-rebuild ") + SUGGEST_VERSION + "\n"; }

}  // namespace suggest
