#include "main/driver.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "dictionaries/erp_loader.h"
#include "dictionaries/manual_loader.h"
#include "dictionaries/sensitive_loader.h"
#include "generations/generation_mark.h"
#include "generations/generation_name.h"
#include "generations/rebuild.h"
#include "index/bulk_indexer.h"
#include "index/cluster_dialect.h"
#include "index/delivered_ids.h"
#include "index/es_client.h"
#include "main/run_lock.h"
#include "pipeline/chunk_worker.h"
#include "pipeline/dictionaries.h"
#include "pipeline/early_chunk_reads.h"
#include "pipeline/filter.h"
#include "pipeline/mysql_pool.h"
#include "pipeline/run_counters.h"
#include "pipeline/statistics_source.h"
#include "pipeline/word_map.h"
#include "preflight/database_checks.h"
#include "report/memory_peak.h"
#include "support/console.h"
#include "support/thread_start.h"
#include "text/converter.h"
#include "text/keyword.h"
#include "text/pinyin.h"

namespace suggest {
namespace {

// The rows the chunk threads may read and keep before the count query has
// answered: on a table of a few million rows, about every chunk the count
// query's time lets them read. The batches give way to what they keep.
constexpr size_t kEarlyReadBytes = size_t{160} << 20;
// The longest a stopping run waits for its last commits: with the rest of a
// stop this stays within the 30 s a service manager gives a stop.
constexpr std::chrono::seconds kStopFlushBound{20};

// The cluster answers a health wait only when its own timeout has passed:
// that must come well before the request's, or the request would time out
// first and the node be taken for dead.
std::chrono::seconds healthWaitWithin(std::chrono::seconds requestTimeout, std::chrono::seconds wanted) {
  constexpr std::chrono::seconds kMargin{5};
  const std::chrono::seconds fits =
      requestTimeout > 2 * kMargin ? requestTimeout - kMargin : std::max<std::chrono::seconds>(requestTimeout / 2, std::chrono::seconds(1));
  return std::min(wanted, fits);
}

std::function<void()>& stopHook() {
  static std::function<void()> hook;
  return hook;
}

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

// The process's memory at its highest reading, and the batches' own peak,
// for the run's log (and scripts/bench-e2e.sh, which reads these lines).
void logMemorySummary(const MemoryReading& highest, const IndexerMemory& batches) {
  const MemoryParts& p = highest.parts;
  logLine(fmt::format("summary: memory at its highest: resident {} bytes, of them batch bodies {}, request lists {}, "
                      "wordMap {}, early chunk reads {}",
                      highest.resident, p.batchBodies, p.requestLists, p.wordMap, p.earlyReads));
  logLine(fmt::format("summary: memory of the batches: peak {} of {} bytes", batches.peak, batches.limit));
}

// Why the run cannot count as complete; empty when it lost nothing.
std::string lossReason(const PipelineCounters& p, const IndexerCounts& ix) {
  const int64_t undelivered = undeliveredOf(ix);
  if (p.chunksFailed.load() == 0 && ix.rejected == 0 && ix.unconfirmed == 0 && undelivered <= 0) return std::string();
  return fmt::format("documents were lost: chunks failed {}, rejected {}, unconfirmed {}, not delivered {}",
                     p.chunksFailed.load(), ix.rejected, ix.unconfirmed, undelivered);
}

// The count query on a thread of its own. A stop before the count is taken
// ends the process with that thread unjoined (scripts/tsan.supp names this
// function); out of line, so that a thread sanitizer's report shows it.
[[gnu::noinline]] Status startCountQuery(std::thread& thread,
                                         const std::function<Result<std::optional<StatsSize>>()>& query,
                                         std::optional<Result<std::optional<StatsSize>>>& counted) {
  return startThread("the count query", thread, [&query, &counted] { counted.emplace(query()); });
}

// The conversion table and the pinyin readings, which every dictionary entry
// and keyword passes through.
Status buildTextTables(const std::string& conversionDataDir) {
  auto converter = Converter::build(conversionDataDir, "t2s");
  if (!converter.ok()) return converter.error();
  installT2s(std::move(converter.value()));
  preparePinyin();
  return Status::Ok();
}

// The text tables on a thread of their own; like the count query's, a stop
// before they are joined ends the process with it unjoined.
[[gnu::noinline]] Status startTextTables(std::thread& thread, const std::string& conversionDataDir, Status& built) {
  return startThread("the conversion tables", thread,
                     [&conversionDataDir, &built] { built = buildTextTables(conversionDataDir); });
}

}  // namespace

void setStopHook(std::function<void()> hook) { stopHook() = std::move(hook); }

void stopRun(const Error& error) {
  logLine(error.text());
  if (stopHook()) stopHook()();
  _exit(2);  // at once: nothing is flushed, closed or sent
}

int runTask(const RunSettings& settings, RunReport& report, RunStop& runStop) {
  const auto start = std::chrono::steady_clock::now();
  const bool rebuilding = settings.indexMode == IndexMode::kRebuild;
  // One rebuild at a time on this host: a second one stops before it reads
  // or writes anything.
  Result<std::string> lockHeld = rebuilding ? holdRunLock(settings.lockFile) : Result<std::string>(std::string());
  if (!lockHeld.ok()) stopRun(lockHeld.error());
  // A rebuild's generation is named by the run's start in UTC.
  const std::string generation =
      rebuilding ? generationName(kSuggestIndex, std::chrono::system_clock::now()) : std::string();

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
  // The count query takes the server a while: it runs while the cluster is
  // asked and the dictionaries load, and its line is printed in its place.
  // Just before it, on its thread and connection, the table's columns are
  // checked: a table the chunk query would misread stops the run.
  const std::function<Result<std::optional<StatsSize>>()> checkAndCount = [&] {
    using Counted = Result<std::optional<StatsSize>>;
    if (Status s = checkStatisticsTable(*warehouse, settings.warehouseSource.database); !s.ok()) {
      return Counted(s.error());
    }
    return readStatsSize(*warehouse);
  };
  std::optional<Result<std::optional<StatsSize>>> counted;
  std::thread countQuery;
  if (warehouse) {
    // A run without the threads it needs stops, whichever thread it lacks.
    if (Status s = startCountQuery(countQuery, checkAndCount, counted); !s.ok()) stopRun(s.error());
  }
  // The text tables are built while the count query runs and the cluster is
  // asked; the run waits for them before the dictionaries load, and stops
  // there when they cannot be built.
  Status textTablesBuilt;
  std::thread textTables;
  if (Status s = startTextTables(textTables, settings.conversionDataDir, textTablesBuilt); !s.ok()) stopRun(s.error());

  // Nothing could be delivered without the cluster: stop before the
  // dictionaries are loaded.
  EsClientOptions clientOptions;
  clientOptions.http.caFile = settings.esCaFile;
  clientOptions.http.apiKey = settings.esApiKey;
  clientOptions.http.requestTimeout = std::chrono::seconds(settings.esRequestTimeoutSeconds);
  clientOptions.discovery = settings.esDiscovery;
  if (!settings.esUsername.empty()) clientOptions.credentials = BasicCredentials{settings.esUsername, settings.esPassword};
  // Bulk replies are about as long as their requests: where the bodies go
  // gzip'd, the replies are asked for gzip'd too.
  const bool gzipBodies = settings.esCompression == BodyCompression::kGzip;
  clientOptions.http.acceptGzip = gzipBodies;
  auto client = EsClient::connect(settings.esURLs, clientOptions);
  if (!client.ok()) stopRun(client.error());
  // The action lines take the form the cluster wants; an unreadable answer
  // leaves the 6.x form.
  const DialectChoice dialect = chooseClusterDialect(readClusterDialect(*client.value()), settings.esMappingType);
  logLine(dialect.logLine);
  BulkIndexerOptions indexerOptions;
  indexerOptions.target.type = dialect.dialect.mappingType;
  if (rebuilding) {
    // Every action line names the new generation, never the alias. The set
    // lives as long as the indexer's workers, which add to it.
    indexerOptions.target.index = generation;
    indexerOptions.deliveredIds = new DeliveredIds();
  }
  // The indexer, its workers and the connection's timers live until the
  // process ends; a worker may still be waiting for a node when the run is
  // over, and may still look into wordMap. They are never destroyed and their
  // threads never joined: the process _exits. A thread sanitizer reports the
  // workers that ended when the cluster was given up as leaked threads;
  // scripts/tsan.supp suppresses that report.
  WordMap& wordMap = *new WordMap;
  indexerOptions.wordMap = &wordMap;
  indexerOptions.clusterWait = std::chrono::seconds(settings.clusterWaitSeconds);
  indexerOptions.gzipBodies = gzipBodies;
  indexerOptions.memoryBytes = static_cast<size_t>(settings.indexerMemoryMiB) << 20;
  BulkIndexer& bulkProcessor = *new BulkIndexer(client.value(), indexerOptions);
  if (!bulkProcessor.started().ok()) stopRun(bulkProcessor.started().error());
  // A stop takes no more documents and gives the last commits a bounded
  // time; the indexer lives as long as the process, like the action.
  const auto stopFlushBound = std::min<std::chrono::seconds>(std::chrono::seconds(settings.clusterWaitSeconds),
                                                             kStopFlushBound);
  runStop.whenRequested([&bulkProcessor, stopFlushBound] {
    bulkProcessor.closeIntake(std::chrono::steady_clock::now() + stopFlushBound);
  });

  textTables.join();
  if (!textTablesBuilt.ok()) stopRun(textTablesBuilt.error());
  ReferenceDictionaries& dictionaries = referenceDictionaries();
  if (Status s = loadErpDB(settings.erpSource, dictionaries); !s.ok()) stopRun(s.error());
  // Without manual weights a run still does its work; without its sensitive
  // words it could suggest any of them.
  if (Status s = loadManual(settings.manualFolder, dictionaries); !s.ok()) {
    logLine(s.error().wrap("SUGGEST_MANUAL_FOLDER").text());
  }
  if (Status s = loadSensitive(settings.sensitiveFolder, dictionaries); !s.ok()) {
    stopRun(s.error().wrap("SUGGEST_SENSITIVE_FOLDER"));
  }
  // The first chunks are read while the count query runs, on the server's
  // idle cores; their rows wait, unprocessed, until the count has passed.
  // They begin once the ERP tables are read, which may live on the same
  // server and must not meet it full, and once the dictionaries that can
  // stop the run have loaded; one connection of the cap stays free for the
  // count query.
  const int chunkThreads = chunkThreadCount(settings.warehouseMaxConnections, std::thread::hardware_concurrency());
  std::optional<EarlyChunkReads> earlyReads;
  if (warehouse) {
    // While rows read early wait for their chunk tasks, the batches give way
    // to them: the two are not at their largest at once.
    earlyReads.emplace(*warehouse, std::min(chunkThreads, settings.warehouseMaxConnections - 1), kEarlyReadBytes,
                       [&bulkProcessor](size_t kept) { bulkProcessor.giveWay(kept); });
    if (!earlyReads->started().ok()) stopRun(earlyReads->started().error());
  }
  dictionaries.buildFlagsIndex();  // read-only from here on: one lookup per keyword
  // What the run's largest holders hold, read beside its resident memory.
  MemoryPeak memoryPeak([&] {
    const BatchMemory batches = bulkProcessor.memory().held;
    return MemoryParts{batches.bodies, batches.lists, wordMap.bytesUsed(), earlyReads ? earlyReads->bytesKept() : 0};
  });
  if (!memoryPeak.started().ok()) stopRun(memoryPeak.started().error());

  if (!warehouse) stopRun(warehouseError);
  if (countQuery.joinable()) countQuery.join();
  if (!counted->ok()) stopRun(counted->error());
  earlyReads->stop();  // set whenever the warehouse is
  if (counted->value()) printStatsSize(*counted->value());
  const StatsSize size = counted->value().value_or(StatsSize{});

  PipelineCounters counters;
  // A stop from here on reports what was counted until then.
  report.watchCounts([&] {
    return collectRunCounts(counters, bulkProcessor.counts(), static_cast<int64_t>(wordMap.size()));
  });
  bool chunksRan = false;
  std::string emptyRun;  // why a run that read its chunks did no work
  std::optional<Rebuild> rebuild;
  bool rebuildFailed = false;
  // Asked to stop before the first chunk: nothing is created or read.
  const bool stoppedBeforeChunks = runStop.requested();
  bool cutByStop = stoppedBeforeChunks;  // the table was not read whole
  if (size.count > kMinTableRows && rebuilding && !stoppedBeforeChunks) {
    // Nothing is created before the guard and the dictionaries have passed.
    RebuildOptions options;
    options.alias = kSuggestIndex;
    options.generation = generation;
    options.keepGenerations = settings.keepGenerations;
    options.healthBound = healthWaitWithin(std::chrono::seconds(settings.esRequestTimeoutSeconds), options.healthBound);
    options.clusterWait = std::chrono::seconds(settings.clusterWaitSeconds);
    options.minRatio = settings.rebuildMinRatio;
    options.mark = GenerationMark{newRunId(), *lockHeld, false};
    rebuild.emplace(*client.value(), dialect.dialect, settings.indexSettings, std::move(options));
    bool stop = false;
    if (Status created = rebuild->create(&stop); !created.ok()) {
      if (stop) stopRun(created.error());
      rebuildFailed = true;  // the failure path has run: no chunk is read
    }
  }
  if (stoppedBeforeChunks) {
    logLine(fmt::format("stopped by {} before the first chunk: nothing was read", runStop.reason()));
  } else if (size.count > kMinTableRows && !rebuildFailed) {
    const int64_t lastChunk = size.maxId / kChunkSize;
    logLine(fmt::format("maxId/10000={}", lastChunk));
    std::atomic<int64_t> chunksDone{0};
    Status progress = report.startProgress([&] {
      return ProgressSample{chunksDone.load(), lastChunk + 1, counters.rowsRead.load(),
                            bulkProcessor.counts().delivered};
    });
    if (!progress.ok()) stopRun(progress.error());
    std::atomic<int64_t> chunksStarted{0};
    Status chunks = runChunkTasks(lastChunk, chunkThreads, [&](int64_t idFlag) {
      if (runStop.requested()) return;  // no new chunk starts
      chunksStarted.fetch_add(1);
      queryIndex(idFlag, *warehouse, bulkProcessor, wordMap, counters, ChunkRetry(),
                 earlyReads->take(idFlag / kChunkSize), &runStop, &*earlyReads);
      chunksDone.fetch_add(1);
    });
    if (!chunks.ok()) stopRun(chunks.error());
    if (!bulkProcessor.finalFlush()) {
      if (runStop.requested() && !bulkProcessor.clusterGone()) {
        logLine(fmt::format("final flush ended by the stop after at most {} s: {} documents still pending",
                            stopFlushBound.count(), bulkProcessor.counts().pending));
      } else {
        logLine(fmt::format("final flush gave up: no Elasticsearch node came back within {} s",
                            settings.clusterWaitSeconds));
      }
    }
    const int64_t cutShort = counters.chunksCutShort.load();
    cutByStop = cutShort > 0 || chunksStarted.load() <= lastChunk;
    if (cutByStop) {
      logLine(fmt::format("stopped by {}: the table was not read whole: {} of {} chunks read, {} cut short, "
                          "{} not started",
                          runStop.reason(), chunksStarted.load() - cutShort, lastChunk + 1, cutShort,
                          lastChunk + 1 - chunksStarted.load()));
    }
    report.stopProgress();
    chunksRan = true;
    const IndexerCounts loaded = bulkProcessor.counts();
    // A stopped run says why it is short already.
    if (!cutByStop) {
      emptyRun = emptyRunReason(collectRunCounts(counters, loaded, static_cast<int64_t>(wordMap.size())));
    }
    if (rebuild) {
      LoadReport load;
      load.lost = cutByStop
                      ? fmt::format("the run was stopped by {} before it read its table whole", runStop.reason())
                      : lossReason(counters, loaded);
      if (load.lost.empty()) load.lost = emptyRun;  // an empty generation never goes live
      load.distinctIds = indexerOptions.deliveredIds->distinct();
      rebuildFailed = !rebuild->finish(load);
    }
  } else if (!rebuildFailed) {
    logLine(fmt::format("count={} is not above {}: no chunk task started", size.count, kMinTableRows));
    report.setSizeGuardStopped();
  }

  memoryPeak.stop();  // before the early reads it looks into go
  earlyReads.reset();  // reads past the last chunk end before the pool closes

  const auto elapsed = std::chrono::steady_clock::now() - start;
  writeStdout(fmt::format("Cost {} ms\n",
                          std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000));

  const IndexerCounts ix = bulkProcessor.counts();
  const std::vector<int64_t> failedChunks = counters.firstFailedChunkIds();
  if (chunksRan || cutByStop) {
    logSummary(counters, ix, wordMap, failedChunks);
    logMemorySummary(memoryPeak.peak(), bulkProcessor.memory());
  }
  if (!emptyRun.empty()) logLine(emptyRun);
  report.setCounts(collectRunCounts(counters, ix, static_cast<int64_t>(wordMap.size())));
  warehouse.reset();

  const bool lost = !lossReason(counters, ix).empty();
  return lost || rebuildFailed || cutByStop || !emptyRun.empty() ? 1 : 0;
}

}  // namespace suggest
