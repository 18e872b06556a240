// Preflight check of the two corpus folders, judged as a run takes them: the
// folder is listed and every entry the loaders read is opened the way they
// open it (directories skipped, links followed, named pipes not waited on).
// An entry a run reads past with an error line is a warning. A sensitive
// folder that cannot be listed fails, since it stops a run; a manual folder
// that cannot be listed is a warning, since a run goes on without weights.
#pragma once

#include <string>

#include "preflight/check_line.h"

namespace suggest {

// "manual folder".
CheckLine checkManualFolder(const std::string& folder);

// "sensitive folder".
CheckLine checkSensitiveFolder(const std::string& folder);

}  // namespace suggest
