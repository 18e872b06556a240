#include "report/progress_line.h"

#include <fmt/format.h>
#include <unistd.h>

#include "support/console.h"

namespace suggest {

std::string formatProgress(const ProgressSample& s, double elapsed) {
  const double rate = elapsed > 0 ? static_cast<double>(s.rowsRead) / elapsed : 0;
  std::string left = "?";
  if (s.chunksDone > 0 && s.chunksTotal >= s.chunksDone) {
    // The chunks are alike in size, so the time per chunk so far predicts the rest.
    const auto seconds = static_cast<int64_t>(
        elapsed / static_cast<double>(s.chunksDone) * static_cast<double>(s.chunksTotal - s.chunksDone) + 0.5);
    left = seconds >= 3600 ? fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60)
                           : fmt::format("{}:{:02}", seconds / 60, seconds % 60);
  }
  return fmt::format("chunks {}/{}, {:.0f} rows/s, {} documents delivered, {} left", s.chunksDone, s.chunksTotal, rate,
                     s.delivered, left);
}

ProgressLine::ProgressLine(Sampler sampler, std::chrono::milliseconds interval)
    : sampler_(std::move(sampler)), started_(std::chrono::steady_clock::now()) {
  if (::isatty(STDERR_FILENO) != 1) return;
  drawing_ = true;
  draw();
  startError_ = ticker_.start("the progress line", interval, [this] { draw(); });
  if (!startError_.ok()) stop();
}

ProgressLine::~ProgressLine() { stop(); }

void ProgressLine::stop() {
  if (!drawing_) return;
  drawing_ = false;
  ticker_.stop();
  draw();
  endStatusLine();
}

void ProgressLine::draw() {
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  showStatusLine(formatProgress(sampler_(), elapsed));
}

}  // namespace suggest
