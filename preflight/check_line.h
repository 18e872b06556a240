// One line of the preflight check: what was checked and its verdict. A line
// reads
//   name: ok                  the check passed
//   name: ok (detail)         the check passed; detail says what was found
//   name: warning: reason     a run goes on past it, without what it names
//   name: reason              a run would stop there (or cannot do its work)
// and only a failed line makes the check exit with status 2.
#pragma once

#include <string>

namespace suggest {

enum class CheckVerdict { kOk, kWarning, kFailed };

struct CheckLine {
  std::string name;  // "warehouse login", "cluster", ...
  CheckVerdict verdict = CheckVerdict::kFailed;
  std::string detail;  // ok: what was found; else the reason

  bool failed() const { return verdict == CheckVerdict::kFailed; }

  static CheckLine pass(std::string name, std::string detail = {}) {
    return {std::move(name), CheckVerdict::kOk, std::move(detail)};
  }
  static CheckLine warn(std::string name, std::string reason) {
    return {std::move(name), CheckVerdict::kWarning, std::move(reason)};
  }
  static CheckLine fail(std::string name, std::string reason) {
    return {std::move(name), CheckVerdict::kFailed, std::move(reason)};
  }
};

// The line as printed, in one of the forms above.
std::string formatCheckLine(const CheckLine& line);

}  // namespace suggest
