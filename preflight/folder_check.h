// Preflight check of a corpus folder: it can be listed, and every file in it
// can be opened for reading (a loader skips what it cannot open).
#pragma once

#include <string>

#include "preflight/check_line.h"

namespace suggest {

CheckLine checkCorpusFolder(const std::string& name, const std::string& folder);

}  // namespace suggest
