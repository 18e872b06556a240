#include "generations/generation_mark.h"

#include <cstdint>
#include <random>

namespace suggest {
namespace {

std::string jsonText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string markMember(const GenerationMark& mark) {
  return "\"" + std::string(kMarkKey) + "\":{\"run\":" + jsonText(mark.run) + ",\"lock\":" + jsonText(mark.lock) +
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
