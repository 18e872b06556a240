#include "main/driver.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "dictionaries/erp_loader.h"
#include "dictionaries/manual_loader.h"
#include "dictionaries/sensitive_loader.h"
#include "index/bulk_indexer.h"
#include "index/es_client.h"
#include "pipeline/chunk_worker.h"
#include "pipeline/dictionaries.h"
#include "pipeline/filter.h"
#include "pipeline/mysql_pool.h"
#include "pipeline/run_counters.h"
#include "pipeline/statistics_source.h"
#include "pipeline/word_map.h"
#include "support/console.h"

namespace suggest {
namespace {

constexpr int64_t kMinTableRows = 1000000;

// Requests that should have reached the index and are not known to have:
// rejected, unconfirmed, still pending, or lost with the cluster. Superseded
// ones are not among them: a larger count of their keyword went instead.
int64_t undeliveredOf(const IndexerCounts& ix) {
  return ix.handedIn - ix.droppedNoJson - ix.superseded - ix.delivered;
}

void logSummary(const PipelineCounters& p, const IndexerCounts& ix, const WordMap& wordMap,
                const std::vector<int64_t>& failedChunks) {
  logLine(fmt::format(
      "summary: rows read {}, row read errors {}, skipped: no keyword {}, empty after cleaning {}, "
      "not larger than recorded {}",
      p.rowsRead.load(), p.rowReadErrors.load(), p.skippedNoKeyword.load(),
      p.skippedEmptyCleaned.load(), p.skippedNotLarger.load()));
  std::string filtered = "summary: dropped by the filter:";
  for (size_t rule = 1; rule < kFilterRuleCount; ++rule) {
    filtered += fmt::format("{} {} {}", rule == 1 ? "" : ",",
                            filterRuleName(static_cast<FilterRule>(rule)), p.filtered[rule].load());
  }
  logLine(filtered);
  logLine(fmt::format(
      "summary: documents sent {}, delivered {}, rejected {}, no JSON form {}, still pending {}, "
      "superseded {}, unconfirmed {}, not delivered {}",
      ix.handedIn, ix.delivered, ix.rejected, ix.droppedNoJson, ix.pending, ix.superseded, ix.unconfirmed,
      undeliveredOf(ix)));
  std::string chunks = fmt::format("summary: chunks failed {}", p.chunksFailed.load());
  if (!failedChunks.empty()) chunks += fmt::format(" (first ids: {})", fmt::join(failedChunks, " "));
  logLine(chunks);
  logLine(fmt::format("summary: wordMap {} keywords, {} bytes", wordMap.size(), wordMap.bytesUsed()));
}

}  // namespace

void stopRun(const Error& error) {
  logLine(error.text());
  _exit(2);  // at once: nothing is flushed, closed or sent
}

int runTask(const RunSettings& settings) {
  const auto start = std::chrono::steady_clock::now();

  // The count query needs the pool; when it cannot be opened the count query
  // reports the reason and stops the run.
  std::unique_ptr<MysqlPool> warehouse;
  Error warehouseError;
  auto pool = openMysqlPool(settings.warehouseSource, settings.warehouseMaxConnections);
  if (pool.ok()) {
    warehouse = std::move(pool.value());
  } else {
    warehouseError = pool.error();
    logLine(warehouseError.text());
  }

  // Nothing could be delivered without the cluster: stop before the
  // dictionaries are loaded.
  auto client = EsClient::connect({settings.esURL});
  if (!client.ok()) stopRun(client.error());
  // The indexer, its workers and the connection's timers live until the
  // process ends; a worker may still be waiting for a node when the run is
  // over, and may still look into wordMap.
  WordMap& wordMap = *new WordMap;
  BulkIndexerOptions indexerOptions;
  indexerOptions.wordMap = &wordMap;
  indexerOptions.clusterWait = std::chrono::seconds(settings.clusterWaitSeconds);
  BulkIndexer& bulkProcessor = *new BulkIndexer(client.value(), indexerOptions);

  ReferenceDictionaries& dictionaries = referenceDictionaries();
  if (Status s = loadErpDB(settings.erpSource, dictionaries); !s.ok()) stopRun(s.error());
  if (Status s = loadManual(settings.manualFolder, dictionaries); !s.ok()) stopRun(s.error());
  if (Status s = loadSensitive(settings.sensitiveFolder, dictionaries); !s.ok()) stopRun(s.error());
  dictionaries.buildFlagsIndex();  // read-only from here on: one lookup per keyword

  if (!warehouse) stopRun(warehouseError);
  auto size = queryInfo(*warehouse);
  if (!size.ok()) stopRun(size.error());

  PipelineCounters counters;
  bool chunksRan = false;
  if (size->count > kMinTableRows) {
    const int64_t lastChunk = size->maxId / kChunkSize;
    logLine(fmt::format("maxId/10000={}", lastChunk));
    const int threads = chunkThreadCount(settings.warehouseMaxConnections, std::thread::hardware_concurrency());
    runChunkTasks(lastChunk, threads, [&](int64_t idFlag) {
      queryIndex(idFlag, *warehouse, bulkProcessor, wordMap, counters);
    });
    if (!bulkProcessor.finalFlush()) {
      logLine(fmt::format("final flush gave up: no Elasticsearch node came back within {} s",
                          settings.clusterWaitSeconds));
    }
    chunksRan = true;
  } else {
    logLine(fmt::format("count={} is not above {}: no chunk task started", size->count, kMinTableRows));
  }

  const auto elapsed = std::chrono::steady_clock::now() - start;
  writeStdout(fmt::format("Cost {} ms\n",
                          std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000));

  const IndexerCounts ix = bulkProcessor.counts();
  const std::vector<int64_t> failedChunks = counters.firstFailedChunkIds();
  if (chunksRan) logSummary(counters, ix, wordMap, failedChunks);
  warehouse.reset();

  const bool lost = counters.chunksFailed.load() > 0 || ix.rejected > 0 || ix.unconfirmed > 0 || undeliveredOf(ix) > 0;
  return lost ? 1 : 0;
}

}  // namespace suggest
