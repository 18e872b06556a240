#include "report/metrics_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace suggest {
namespace {

constexpr std::string_view kLastSuccess = "suggest_rebuild_last_success_timestamp_seconds";

class MetricsText {
 public:
  void gauge(std::string_view name, std::string_view help, double value) {
    head(name, help);
    sample(name, "", value);
  }
  // One gauge with one label, a sample per value.
  void labelled(std::string_view name, std::string_view help, std::string_view label,
                const std::vector<std::pair<std::string, int64_t>>& values) {
    head(name, help);
    for (const auto& [key, value] : values) {
      sample(name, fmt::format("{{{}=\"{}\"}}", label, key), static_cast<double>(value));
    }
  }
  std::string take() { return std::move(text_); }

 private:
  void head(std::string_view name, std::string_view help) {
    text_ += fmt::format("# HELP suggest_rebuild_{} {}\n# TYPE suggest_rebuild_{} gauge\n", name, help, name);
  }
  void sample(std::string_view name, std::string_view labels, double value) {
    // Whole numbers without a fraction; times to the millisecond.
    if (value == static_cast<double>(static_cast<int64_t>(value))) {
      text_ += fmt::format("suggest_rebuild_{}{} {}\n", name, labels, static_cast<int64_t>(value));
    } else {
      text_ += fmt::format("suggest_rebuild_{}{} {:.3f}\n", name, labels, value);
    }
  }

  std::string text_;
};

std::string reason() { return std::strerror(errno); }

}  // namespace

std::string formatMetrics(const RunMetrics& m) {
  MetricsText t;
  const RunCounts& c = m.counts;
  t.gauge("last_run_timestamp_seconds", "When the last run ended, in seconds since the epoch.", m.endedAt);
  t.gauge("last_run_exit_status", "Exit status of the last run: 0 all delivered, 1 something lost, 2 stopped.",
          m.exitStatus);
  t.gauge("last_run_duration_seconds", "How long the last run took.", m.durationSeconds);
  t.gauge("last_run_size_guard_stopped",
          "1 when the last run counted no more than 1,000,000 rows and read no chunk, else 0.",
          m.sizeGuardStopped ? 1 : 0);
  if (m.lastSuccessAt) {
    t.gauge("last_success_timestamp_seconds",
            "When the last run with exit status 0 ended that the size guard did not stop.", *m.lastSuccessAt);
  }
  t.gauge("rows_read", "Statistics rows the last run read.", c.rowsRead);
  t.gauge("row_read_errors", "Rows of the last run with a column that could not be read.", c.rowReadErrors);
  t.labelled("rows_skipped", "Rows of the last run that gave no record, by reason.", "reason", c.rowsSkipped);
  t.labelled("records_dropped", "Records of the last run that a quality rule dropped, by rule.", "rule",
             c.recordsDropped);
  t.gauge("documents_sent", "Documents the last run handed to the bulk indexer.", c.documentsSent);
  t.gauge("documents_delivered", "Documents the cluster confirmed as stored.", c.documentsDelivered);
  t.gauge("documents_rejected", "Documents the cluster refused for good.", c.documentsRejected);
  t.gauge("documents_superseded", "Documents dropped because a larger count of their keyword came later.",
          c.documentsSuperseded);
  t.gauge("documents_unconfirmed", "Documents sent whose reply held no item for them.", c.documentsUnconfirmed);
  t.gauge("documents_pending", "Documents still in a batch when the last run ended.", c.documentsPending);
  t.gauge("chunks_failed", "Chunks of the last run that could not be read after their retries.", c.chunksFailed);
  t.gauge("word_map_keywords", "Distinct keywords the last run recorded.", c.wordMapKeywords);
  return t.take();
}

std::optional<double> lastSuccessIn(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.substr(0, kLastSuccess.size()) != kLastSuccess || line.size() <= kLastSuccess.size() ||
        line[kLastSuccess.size()] != ' ') {
      continue;
    }
    std::string_view number = line.substr(kLastSuccess.size() + 1);
    double value = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec == std::errc() && ptr == number.data() + number.size()) return value;
  }
  return std::nullopt;
}

std::optional<double> readLastSuccess(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return lastSuccessIn(text.str());
}

Status writeFileAtomically(const std::string& path, std::string_view text) {
  std::string temp = path + ".XXXXXX";  // does not end in .prom: the collector skips it
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return Error(fmt::format("metrics file {}: cannot create {}: {}", path, temp, reason()), ErrorKind::kIo);
  auto fail = [&](std::string_view what) {
    Error error(fmt::format("metrics file {}: {}: {}", path, what, reason()), ErrorKind::kIo);
    ::close(fd);
    ::unlink(temp.c_str());
    return error;
  };
  if (::fchmod(fd, 0644) != 0) return fail("cannot set the mode of " + temp);
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write " + temp);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("cannot write " + temp);
  if (::close(fd) != 0) {
    Error error(fmt::format("metrics file {}: cannot write {}: {}", path, temp, reason()), ErrorKind::kIo);
    ::unlink(temp.c_str());
    return error;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    Error error(fmt::format("metrics file {}: cannot rename {}: {}", path, temp, reason()), ErrorKind::kIo);
    ::unlink(temp.c_str());
    return error;
  }
  return Status::Ok();
}

}  // namespace suggest
