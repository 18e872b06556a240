// A Traditional-to-Simplified converter that reads OpenCC conversion data
// (config/<name>.json and its text dictionaries under a data directory).
// Read-only once built; safe for any number of concurrent callers.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"

namespace suggest {

class Converter {
 public:
  // Builds the converter of a conversion name ("t2s") from dataDir.
  static Result<std::unique_ptr<Converter>> build(std::string_view dataDir,
                                                  std::string_view conversionName);
  virtual ~Converter() = default;

  // Converts a UTF-8 text; an error (with no text) only for damaged data.
  virtual Result<std::string> convert(std::string_view text) const = 0;

  // Appends the converted text to out, the same text that convert gives but
  // without a string of its own; on an error out is left as it was.
  virtual Status convertAppend(std::string_view text, std::string& out) const;
};

}  // namespace suggest
