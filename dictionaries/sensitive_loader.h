// The sensitive word corpus: keywords that must never be suggested, one word
// or phrase per line, read from every file of one folder into sensitiveMap.
#pragma once

#include <string>

#include "pipeline/dictionaries.h"
#include "support/error.h"

namespace suggest {

// Fills dictionaries.sensitiveMap from the files of folder (a path without a
// trailing separator) and prints it in the dump form. Every line is taken
// whole ("|" is an ordinary character) and cleaned twice, so the key is
// final even where the conversion data converts its own output again. A
// folder that cannot be listed fails ("cannot list <folder>: <reason>")
// before anything is printed: a run without its sensitive words could
// suggest any of them, so the caller stops it. An existing empty folder gives
// the empty set.
Status loadSensitive(const std::string& folder, ReferenceDictionaries& dictionaries);

}  // namespace suggest
