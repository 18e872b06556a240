// suggest-rebuild suggest PREFIX [--size N]: what the search box would offer
// for PREFIX, asked of the cluster through search_suggest_index (the alias of
// a rebuild, or the index of upsert runs) and printed one suggestion a line.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace suggest {

// How the command reaches the cluster: the run's own cluster settings.
struct SuggestionSource {
  std::string url;     // one node; user:password@ in it gives Basic credentials
  std::string caFile;  // PEM bundle for https; empty: the system's store
  std::string apiKey;  // empty: none
  std::chrono::seconds requestTimeout{60};
  std::string username;  // Basic credentials beside the URL; empty: those of the URL, if any
  std::string password;
};

// Prints "keyword<TAB>pinyin<TAB>rank" lines on standard output, best first.
// 0 with at least one suggestion, 1 with none, 2 when the cluster could not
// be asked or its reply not read (the reason on standard error).
int runSuggestCommand(const SuggestionSource& source, std::string_view prefix, int size);

}  // namespace suggest
