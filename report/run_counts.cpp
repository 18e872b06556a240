#include "report/run_counts.h"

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
