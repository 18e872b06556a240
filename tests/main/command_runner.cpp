#include "tests/main/command_runner.h"

namespace suggest::testing {

CommandOutcome runCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                          const std::string& folder, std::chrono::seconds limit) {
  RunOutcome run = runArgv(argv, environment, folder, limit, nullptr);
  return {run.exitCode, run.timedOut, std::move(run.out), std::move(run.err)};
}

}  // namespace suggest::testing
