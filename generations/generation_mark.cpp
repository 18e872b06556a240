#include "generations/generation_mark.h"

#include <cstdint>
#include <random>

#include "support/json_quoted.h"

namespace suggest {

std::string markMember(const GenerationMark& mark) {
  return "\"" + std::string(kMarkKey) + "\":{\"run\":" + jsonQuoted(mark.run) + ",\"lock\":" + jsonQuoted(mark.lock) +
         ",\"state\":" + (mark.checked ? "\"checked\"" : "\"loading\"") + "}";
}

std::string newRunId() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device source;
  std::string id;
  for (int i = 0; i < 4; ++i) {
    uint32_t bits = source();
    for (int j = 0; j < 8; ++j, bits >>= 4) id += kHex[bits & 15];
  }
  return id;
}

}  // namespace suggest
