// suggest-rebuild --check: reads the settings as a run would and runs the
// preflight check on them, printing one line per check on standard output.
#pragma once

#include "main/settings.h"
#include "main/unknown_settings.h"

namespace suggest {

// 2 when a check failed; 0 otherwise, warnings included. Unknown settings
// are warned about on the log, as a run does; they fail no check.
int runCheckCommand(const EnvironmentLookup& getenv = defaultEnvironment(),
                    const EnvironmentNames& names = defaultEnvironmentNames());

}  // namespace suggest
