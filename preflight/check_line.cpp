#include "preflight/check_line.h"

namespace suggest {

std::string formatCheckLine(const CheckLine& line) {
  if (!line.ok) return line.name + ": " + line.detail;
  return line.name + ": ok" + (line.detail.empty() ? std::string() : " (" + line.detail + ")");
}

}  // namespace suggest
