// The conversion configuration reader on any config/t2s.json: the build gives
// a converter or an error, never a crash; a converter it gives converts.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_files.h"
#include "text/converter.h"

namespace fs = std::filesystem;

namespace {

fs::path dataDir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dataDir = fs::temp_directory_path() / ("fuzz-config-" + std::to_string(getpid()));
  fs::create_directories(dataDir / "config");
  fs::create_directories(dataDir / "dictionary" / "sub");
  writeFile(dataDir / "dictionary" / "TSPhrases.txt", "頭髮\t头发\n乾燥\t干燥\n");
  writeFile(dataDir / "dictionary" / "TSCharacters.txt", "髮\t发 发\n運\t运\n動\t动\n");
  writeFile(dataDir / "dictionary" / "sub" / "x.txt", "a\tb\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  writeFile(dataDir / "config" / "t2s.json", std::string_view(reinterpret_cast<const char*>(data), size));
  auto converter = suggest::Converter::build(dataDir.string(), "t2s");
  if (!converter) {
    if (converter.error().text().empty()) std::abort();
    return 0;
  }
  auto converted = (*converter)->convert("運動頭髮 abc \xff");
  (void)converted;
  return 0;
}
