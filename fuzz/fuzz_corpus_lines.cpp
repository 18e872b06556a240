// Corpus line reading: whatever the bytes and however they are sliced, the
// lines are the same, no piece is longer than 4096 bytes and none holds a
// line feed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dictionaries/corpus_reader.h"

namespace {

std::vector<std::string> linesOf(const std::vector<std::string>& slices) {
  std::vector<std::string> lines;
  suggest::LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
  for (const std::string& s : slices) splitter.feed(s);
  splitter.finish();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The first bytes choose the slicing; the rest is the file.
  std::vector<size_t> cuts;
  const size_t cutCount = in.ConsumeIntegralInRange<size_t>(0, 16);
  for (size_t i = 0; i < cutCount; ++i) cuts.push_back(in.ConsumeIntegralInRange<size_t>(0, 9000));
  std::string text = in.ConsumeRemainingBytesAsString();
  // Long runs without a line feed reach the piece limit.
  if (!text.empty() && text[0] == 'L') text.insert(1, 5000, 'x');

  std::vector<std::string> sliced;
  size_t pos = 0;
  for (size_t cut : cuts) {
    size_t n = std::min(cut, text.size() - pos);
    sliced.push_back(text.substr(pos, n));
    pos += n;
  }
  sliced.push_back(text.substr(pos));

  const std::vector<std::string> whole = linesOf({text});
  if (linesOf(sliced) != whole) std::abort();
  size_t bytes = 0;
  for (const std::string& line : whole) {
    if (line.size() > suggest::kCorpusPieceSize) std::abort();
    if (line.find('\n') != std::string::npos) std::abort();
    bytes += line.size();
  }
  if (bytes > text.size()) std::abort();
  return 0;
}
