#include "report/run_counts.h"

#include <fmt/format.h>

#include "pipeline/filter.h"

namespace suggest {
namespace {

// "one character" -> "one_character": a label value that reads well in a query.
std::string labelOf(std::string_view name) {
  std::string label(name);
  for (char& c : label) {
    if (c == ' ') c = '_';
  }
  return label;
}

}  // namespace

namespace {

int64_t sumOf(const std::vector<std::pair<std::string, int64_t>>& counts) {
  int64_t sum = 0;
  for (const auto& [name, count] : counts) sum += count;
  return sum;
}

}  // namespace

std::string emptyRunReason(const RunCounts& c) {
  const bool everyRowBad = c.rowsRead > 0 && c.rowReadErrors >= c.rowsRead;
  if (c.documentsDelivered > 0) {
    // Documents made of rows read in part are no night's work either.
    return everyRowBad
               ? fmt::format("no row was read whole: every one of the {} rows read had a read error", c.rowsRead)
               : std::string();
  }
  if (everyRowBad) {
    return fmt::format("no document was delivered: every one of the {} rows read had a read error", c.rowsRead);
  }
  if (c.rowsRead == 0) return "no document was delivered: no row was read";
  if (c.documentsSent > 0) {
    return fmt::format("no document was delivered: the cluster confirmed none of the {} documents sent",
                       c.documentsSent);
  }
  return fmt::format(
      "no document was delivered: none of the {} rows read gave a document ({} skipped, {} dropped by the filter)",
      c.rowsRead, sumOf(c.rowsSkipped), sumOf(c.recordsDropped));
}

RunCounts emptyRunCounts() {
  PipelineCounters none;
  return collectRunCounts(none, IndexerCounts{}, 0);
}

RunCounts collectRunCounts(const PipelineCounters& p, const IndexerCounts& ix, int64_t wordMapKeywords) {
  RunCounts c;
  c.rowsRead = p.rowsRead.load();
  c.rowReadErrors = p.rowReadErrors.load();
  c.rowsSkipped = {{"no_keyword", p.skippedNoKeyword.load()},
                   {"empty_after_cleaning", p.skippedEmptyCleaned.load()},
                   {"not_larger_than_recorded", p.skippedNotLarger.load()}};
  for (size_t rule = 1; rule < kFilterRuleCount; ++rule) {
    c.recordsDropped.emplace_back(labelOf(filterRuleName(static_cast<FilterRule>(rule))), p.filtered[rule].load());
  }
  c.documentsSent = ix.handedIn;
  c.documentsDelivered = ix.delivered;
  c.documentsRejected = ix.rejected;
  c.documentsSuperseded = ix.superseded;
  c.documentsUnconfirmed = ix.unconfirmed;
  c.documentsPending = ix.pending;
  c.chunksFailed = p.chunksFailed.load();
  c.wordMapKeywords = wordMapKeywords;
  return c;
}

}  // namespace suggest
