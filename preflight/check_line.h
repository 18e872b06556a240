// One line of the preflight check: what was checked and either "ok" (with a
// detail that helps the reader) or the reason it failed.
#pragma once

#include <string>

namespace suggest {

struct CheckLine {
  std::string name;  // "warehouse login", "cluster", ...
  bool ok = false;
  std::string detail;  // ok: what was found; else the reason

  static CheckLine pass(std::string name, std::string detail = {}) {
    return {std::move(name), true, std::move(detail)};
  }
  static CheckLine fail(std::string name, std::string reason) { return {std::move(name), false, std::move(reason)}; }
};

// "name: ok", "name: ok (detail)" or "name: reason".
std::string formatCheckLine(const CheckLine& line);

}  // namespace suggest
