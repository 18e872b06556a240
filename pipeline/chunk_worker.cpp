#include "pipeline/chunk_worker.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "pipeline/doc_id.h"
#include "pipeline/enrich.h"
#include "pipeline/filter.h"
#include "support/console.h"
#include "support/thread_start.h"
#include "text/keyword.h"

namespace suggest {

namespace {

// The low 32 bits of a count, read as a signed number.
int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

enum class RowResult { kSkipped, kHandedOff, kRefused };

// A chunk's own tally of what became of its rows, added to the run's
// counters once the chunk is done: the counters are shared by every chunk
// thread, and a write per row to their cache lines would cost more than the
// row's other steps.
struct RowTally {
  int64_t rowReadErrors = 0;
  int64_t skippedNoKeyword = 0;
  int64_t skippedEmptyCleaned = 0;
  int64_t skippedNotLarger = 0;
  std::array<int64_t, kFilterRuleCount> filtered{};
  int64_t handedOff = 0;

  void addTo(PipelineCounters& counters) const {
    counters.rowReadErrors.fetch_add(rowReadErrors, std::memory_order_relaxed);
    counters.skippedNoKeyword.fetch_add(skippedNoKeyword, std::memory_order_relaxed);
    counters.skippedEmptyCleaned.fetch_add(skippedEmptyCleaned, std::memory_order_relaxed);
    counters.skippedNotLarger.fetch_add(skippedNotLarger, std::memory_order_relaxed);
    for (size_t i = 0; i < filtered.size(); ++i) counters.filtered[i].fetch_add(filtered[i], std::memory_order_relaxed);
    counters.handedOff.fetch_add(handedOff, std::memory_order_relaxed);
  }
};

// Readies a record kept from an earlier row for this one: its keyword (the
// row's, already cleaned into it) and its strings' buffers stay, everything
// else starts afresh.
void resetWord(Word& w) {
  static const Word kFresh;
  std::string keyword = std::move(w.Keyword);
  // A copy, not a move: each string is emptied in its own buffer, and no
  // fresh record is built and torn down per row.
  w = kFresh;
  w.Keyword = std::move(keyword);
}

// A row read and its keyword cleaned and digested one row ahead of its other
// steps: the word map's memory for its keyword is fetched meanwhile.
struct PreparedRow {
  KeywordStatRead read;
  std::string key;  // the cleaned keyword; its buffer is passed around, not reallocated
  KeywordDigest digest{};
};

void prepareRow(const QueryRows& rows, size_t r, const WordMap& wordMap, PreparedRow& p) {
  readKeywordStatRow(rows, r, p.read);
  p.key.clear();
  const KeywordStatRow& row = p.read.row;
  if (!row.keyword.valid || row.keyword.value.empty()) return;
  cleanKeywordInto(row.keyword.value, p.key);
  if (p.key.empty()) return;
  p.digest = keywordDigest(p.key);
  wordMap.prefetch(p.digest);
}

// Steps of one row. The request is the task's own, reused from row to row.
RowResult processRow(PreparedRow& prepared, RequestStage& sink, WordMap& wordMap, RowTally& counters,
                     IndexRequest& request) {
  const KeywordStatRead& read = prepared.read;
  if (read.readError) {
    logLine(read.readError->text());
    ++counters.rowReadErrors;
  }
  const KeywordStatRow& row = read.row;
  if (!row.keyword.valid || row.keyword.value.empty()) {
    ++counters.skippedNoKeyword;
    return RowResult::kSkipped;
  }
  if (prepared.key.empty()) {
    ++counters.skippedEmptyCleaned;
    return RowResult::kSkipped;
  }
  const KeywordDigest digest = prepared.digest;
  // The early skip spares enrichment for keywords already sent with an equal
  // or larger count.
  if (wordMap.holdsAtLeast(digest, low32(row.year_pv.value))) {
    ++counters.skippedNotLarger;
    return RowResult::kSkipped;
  }

  // The cleaned keyword goes into the record; the record's old buffer serves
  // the next prepared row.
  Word& w = request.document;
  w.Keyword.swap(prepared.key);
  resetWord(w);
  w.KeywordVersion = row.p_day;
  w.YearCount = low32(row.year_pv.value);
  w.YearClickCount = low32(row.year_product_click_count.value);
  w.YearCartCount = low32(row.year_add_cart_count.value);
  w.WeekCount = low32(row.week_pv.value);
  w.WeekClickCount = low32(row.week_product_click_count.value);
  w.WeekCartCount = low32(row.week_add_cart_count.value);
  // The filter reads neither the pinyin form nor the rank: a dropped record
  // is spared them.
  addRatiosAndFlags(w, digest);
  FilterRule rule = filterRule(w);
  if (rule != FilterRule::kPass) {
    ++counters.filtered[static_cast<size_t>(rule)];
    return RowResult::kSkipped;
  }
  addPinyinAndRank(w);
  // Look-up and record in one step: of two tasks meeting the keyword at
  // once, only the one with the strictly larger count sends it. Recorded
  // before the hand-off, as the indexer's rule that the largest count stands
  // needs (stated at BulkIndexer::isSuperseded).
  if (!wordMap.recordIfLarger(digest, w.YearCount)) {
    ++counters.skippedNotLarger;
    return RowResult::kSkipped;
  }

  digestHexInto(digest, request.id);
  if (!sink.offer(request)) return RowResult::kRefused;
  ++counters.handedOff;
  return RowResult::kHandedOff;
}

}  // namespace

namespace {

bool stopRequested(const RunStop* stop) { return stop != nullptr && stop->requested(); }

// Sleeps out the pause, or less when the run is asked to stop meanwhile.
void pauseUnlessStopped(std::chrono::milliseconds pause, const RunStop* stop) {
  constexpr auto kStep = std::chrono::milliseconds(100);
  const auto end = std::chrono::steady_clock::now() + pause;
  for (auto now = std::chrono::steady_clock::now(); now < end && !stopRequested(stop);
       now = std::chrono::steady_clock::now()) {
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kStep, end - now));
  }
}

}  // namespace

Result<QueryRows> readChunk(MysqlPool& pool, int64_t idFlag, const ChunkRetry& retry, int* attempts,
                            std::optional<Result<QueryRows>> firstAttempt, const RunStop* stop) {
  for (size_t attempt = 0;; ++attempt) {
    if (attempts != nullptr) *attempts = static_cast<int>(attempt + 1);
    Result<QueryRows> rows =
        attempt == 0 && firstAttempt ? std::move(*firstAttempt) : queryChunkRows(pool, idFlag);
    if (rows || attempt >= retry.pauses.size() || stopRequested(stop)) return rows;
    auto pause = retry.pauses[attempt];
    logLine(fmt::format("chunk {}: reading failed, trying again in {} ms: {}", idFlag, pause.count(),
                        rows.error().text()));
    pauseUnlessStopped(pause, stop);
    if (stopRequested(stop)) return rows;
  }
}

ChunkOutcome queryIndex(int64_t idFlag, MysqlPool& pool, RequestSink& sink, WordMap& wordMap,
                        PipelineCounters& counters, const ChunkRetry& retry,
                        std::optional<Result<QueryRows>> earlyRead, const RunStop* stop,
                        EarlyChunkReads* giveBackTo) {
  ChunkOutcome outcome;
  outcome.idFlag = idFlag;
  writeStdout(fmt::format("{} doing.\n", idFlag));
  const bool readEarly = earlyRead.has_value();
  try {
    // A sink that takes nothing more (its cluster is lost) makes reading
    // pointless: the chunk fails at once.
    Result<QueryRows> rows = sink.accepting() ? readChunk(pool, idFlag, retry, &outcome.attempts,
                                                          std::move(earlyRead), stop)
                                              : Result<QueryRows>(Error("chunk " + std::to_string(idFlag) +
                                                                        ": not read: the cluster is lost"));
    if (!rows) {
      logLine(rows.error().text());
      outcome.failed = true;
    } else {
      outcome.rowsRead = static_cast<int64_t>(rows->rowCount());
      counters.rowsRead.fetch_add(outcome.rowsRead, std::memory_order_relaxed);
      // One row at a time, into one reused row: a fresh read for each, with
      // no second copy of the chunk held while the hand-off waits.
      PreparedRow prepared[2];
      IndexRequest request;
      RowTally tally;
      std::unique_ptr<RequestStage> stage = sink.openStage();
      if (rows->rowCount() > 0) prepareRow(*rows, 0, wordMap, prepared[0]);
      for (size_t r = 0; r < rows->rowCount(); ++r) {
        RowResult result = RowResult::kRefused;
        if (!stopRequested(stop)) {
          if (r + 1 < rows->rowCount()) prepareRow(*rows, r + 1, wordMap, prepared[(r + 1) % 2]);
          result = processRow(prepared[r % 2], *stage, wordMap, tally, request);
        }
        if (result == RowResult::kHandedOff) ++outcome.handedOff;
        if (result == RowResult::kRefused) {
          // A stop, or a refusal of the sink after a stop was asked for, is
          // the stop's; any other refusal is the lost cluster's.
          const bool stopping = stopRequested(stop);
          logLine(fmt::format("chunk {}: stopped after {} of {} rows: {}", idFlag, r, rows->rowCount(),
                              stopping ? "the run is stopping" : "the cluster is lost"));
          (stopping ? outcome.cutShort : outcome.failed) = true;
          break;
        }
      }
      // What the stage still holds goes now, before the chunk is done; a
      // stage that is refused after a stop lost nothing the stop did not.
      if (!outcome.failed && !stage->flush() && !stopRequested(stop)) {
        logLine(fmt::format("chunk {}: its last requests were not taken: the cluster is lost", idFlag));
        outcome.failed = true;
      }
      tally.addTo(counters);
      // Rows read early stay kept for the thread that read them unless
      // they go back to it (see EarlyChunkReads::giveBack).
      if (readEarly && outcome.attempts == 1 && giveBackTo != nullptr) giveBackTo->giveBack(std::move(*rows));
    }
  } catch (const std::exception& e) {
    logLine(fmt::format("chunk {}: {}", idFlag, e.what()));
    outcome.failed = true;
  }
  if (outcome.failed) counters.recordFailedChunk(idFlag);
  if (outcome.cutShort) counters.chunksCutShort.fetch_add(1, std::memory_order_relaxed);
  writeStdout(fmt::format("{} done.\n", idFlag));
  return outcome;
}

int chunkThreadCount(int connectionCap, unsigned cores) {
  // A thread waits for its chunk's rows now and then: one spare keeps the
  // cores busy meanwhile.
  const int byCores = cores == 0 ? connectionCap : static_cast<int>(cores) + 1;
  return std::max(1, std::min(connectionCap, byCores));
}

Status runChunkTasks(int64_t lastChunk, int threads, const std::function<void(int64_t idFlag)>& task) {
  if (lastChunk < 0) return Status::Ok();
  std::atomic<int64_t> next{0};
  // No task begins before every thread has started: a start that fails ends
  // the threads already there with no chunk begun.
  enum Gate : int { kStarting, kWorking, kAbandoned };
  std::atomic<int> gate{kStarting};
  auto work = [&] {
    gate.wait(kStarting);
    if (gate.load() == kAbandoned) return;
    for (int64_t i; (i = next.fetch_add(1)) <= lastChunk;) task(i * kChunkSize);
  };
  const int64_t wanted = std::clamp<int64_t>(threads, 1, lastChunk + 1);
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(wanted));
  Status started;
  for (int64_t t = 0; t < wanted && started.ok(); ++t) {
    std::thread thread;
    started = startThread(fmt::format("chunk thread {}", t), thread, work);
    if (started.ok()) pool.push_back(std::move(thread));
  }
  gate.store(started.ok() ? kWorking : kAbandoned);
  gate.notify_all();
  for (std::thread& t : pool) t.join();
  return started;
}

}  // namespace suggest
