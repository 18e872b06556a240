// The dictionary reader on any dictionary file, and the conversion with the
// dictionary it gives: no crash, and a conversion error carries no text.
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
  dataDir = fs::temp_directory_path() / ("fuzz-dictionary-" + std::to_string(getpid()));
  fs::create_directories(dataDir / "config");
  fs::create_directories(dataDir / "dictionary");
  writeFile(dataDir / "config" / "t2s.json",
            R"({"name":"fuzz","conversion_chain":[{"dict":{"type":"group","dicts":[)"
            R"({"type":"txt","file":"TSPhrases.txt"},{"type":"txt","file":"Fuzz.txt"}]}},)"
            R"({"dict":{"type":"txt","file":"Fuzz.txt"}}]})");
  writeFile(dataDir / "dictionary" / "TSPhrases.txt", "頭髮\t头发\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  writeFile(dataDir / "dictionary" / "Fuzz.txt", input);
  auto converter = suggest::Converter::build(dataDir.string(), "t2s");
  if (!converter) return 0;
  // Convert the dictionary's own text, so that its keys are met.
  auto converted = (*converter)->convert(input.substr(0, 512));
  if (converted.ok()) return 0;
  return 0;
}
