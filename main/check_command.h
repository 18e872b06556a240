// suggest-rebuild --check: reads the settings as a run would and runs the
// preflight check on them, printing one line per check on standard output.
#pragma once

#include "main/settings.h"

namespace suggest {

// 2 when a check failed; 0 otherwise, warnings included.
int runCheckCommand(const EnvironmentLookup& getenv = defaultEnvironment());

}  // namespace suggest
