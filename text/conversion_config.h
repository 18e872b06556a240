// The reader of a conversion configuration (config/<name>.json): its
// description and the dictionaries of each pass of its conversion chain.
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace suggest {

// Receives the chain as the reader walks it, in file order, so that each
// dictionary file is read when its entry is met.
class ConversionChainVisitor {
 public:
  virtual ~ConversionChainVisitor() = default;
  // A new pass begins; the text dictionaries that follow belong to it.
  virtual void beginGroup() = 0;
  // A "txt" entry; file is relative to the dictionary folder.
  virtual Status addTextDictionary(std::string_view file) = 0;
};

// Reads the configuration at path and walks its chain; gives the
// configuration's "name", or the first failure (the visitor's included).
Result<std::string> readConversionConfig(const std::string& path, ConversionChainVisitor& visitor);

}  // namespace suggest
