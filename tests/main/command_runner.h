// Runs a command for the end-to-end tests: any argument list, exactly the
// given environment (plus PATH), in a chosen folder, standard input from
// /dev/null and both outputs collected, killed after a limit.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/main/run_harness.h"

namespace suggest::testing {

struct CommandOutcome {
  int exitCode = -1;  // -1 when it died of a signal or was killed
  bool timedOut = false;
  std::string out;
  std::string err;
};

CommandOutcome runCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                          const std::string& folder, std::chrono::seconds limit);

}  // namespace suggest::testing
