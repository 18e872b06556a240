// cleanKeyword on any bytes, with the shipped t2s data: never crashes, and the
// result is valid UTF-8 with no white space at its ends, single spaces inside
// and no ASCII capital.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/utf8.h"
#include "text/keyword.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto converter = suggest::Converter::build(SUGGEST_SOURCE_DATA_DIR, "t2s");
  if (!converter) {
    std::fprintf(stderr, "cannot build t2s: %s\n", converter.error().text().c_str());
    std::abort();
  }
  suggest::installT2s(std::move(*converter));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = suggest::cleanKeyword(input);
  if (cleaned.empty()) return 0;
  if (cleaned.front() == ' ' || cleaned.back() == ' ') std::abort();
  if (cleaned.find("  ") != std::string::npos) std::abort();
  for (size_t i = 0; i < cleaned.size();) {
    auto cp = suggest::decodeUtf8At(cleaned, i);
    // A replacement character is fine only where it is written out whole.
    if (cp.codePoint == suggest::kReplacementCharacter && cp.length == 1) std::abort();
    if (cp.codePoint >= 'A' && cp.codePoint <= 'Z') std::abort();
    if (cp.codePoint == '\t' || cp.codePoint == '\n') std::abort();
    i += cp.length;
  }
  return 0;
}
