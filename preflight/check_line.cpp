#include "preflight/check_line.h"

namespace suggest {

std::string formatCheckLine(const CheckLine& line) {
  switch (line.verdict) {
    case CheckVerdict::kOk:
      return line.name + ": ok" + (line.detail.empty() ? std::string() : " (" + line.detail + ")");
    case CheckVerdict::kWarning:
      return line.name + ": warning: " + line.detail;
    case CheckVerdict::kFailed:
      break;
  }
  return line.name + ": " + line.detail;
}

}  // namespace suggest
