// A full rebuild behind an alias: the run loads a fresh generation, checks
// it, moves the alias onto it in one call and deletes the generations no
// longer kept. The run marks what it creates (generation_mark.h) and moves
// the alias only onto the index it created, whole and checked; a run that
// fails at any step leaves the alias where it was and deletes its own
// generation, and never an index it did not create. Every step logs one
// line.
//
// Not for concurrent use: one thread (the driver's) calls the steps in order.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generations/generation_mark.h"
#include "generations/index_settings.h"
#include "generations/rebuild_calls.h"
#include "index/cluster_dialect.h"
#include "index/es_client.h"
#include "support/error.h"

namespace suggest {

// How long a generation that never passed its check may belong to a run
// that is still loading it, on another host: longer than any run lasts (the
// service stops one after 3 hours). Older, it is an orphan.
inline constexpr std::chrono::hours kLoadingBound{12};

struct RebuildOptions {
  std::string alias;                 // the name users search: search_suggest_index
  std::string generation;            // the new generation's name
  int keepGenerations = 1;           // checked ones kept before the live one, for a roll-back by hand
  std::chrono::seconds healthBound{60};
  std::chrono::seconds clusterWait{300};  // how long a lost reply waits for a node to come back
  double minRatio = 0.5;             // the floor: the share of the live generation's documents; 0: none
  GenerationMark mark;               // this run's id and lock; its state is the run's to set
  std::function<void(std::string_view)> log;  // default: the log
};

// What the load delivered, as the check needs it.
struct LoadReport {
  std::string lost;         // why the load lost documents; empty when it lost none
  int64_t distinctIds = 0;  // ids whose items came back with a 2xx status
};

// What a clean-up does with each generation but the live one.
struct CleanUpPlan {
  std::vector<std::string> rollBack;                       // checked, kept for a roll-back, newest first
  std::vector<std::pair<std::string, std::string>> spared;  // kept for another run: name, why
  std::vector<std::pair<std::string, std::string>> doomed;  // deleted: name, why
};

// The clean-up once `live` holds the alias, ordered by creation date (the
// cluster's clock, whatever the names say):
//   - a generation created after the live one may be another run's, still
//     loading or about to publish: spared;
//   - a checked one (marked so, or unmarked but named by the alias before
//     the swap: a generation of an earlier version of this program) before
//     the live one: the `keep` newest are the roll-back, the rest deleted;
//   - one that never passed its check: deleted when the run that made it
//     held this run's lock (that run has ended) or when it is older than
//     the live one by more than loadingBound; else spared.
CleanUpPlan planCleanUp(const std::vector<GenerationState>& generations, const GenerationState& live,
                        const std::vector<std::string>& previous, int keep, std::string_view ownLock,
                        std::chrono::milliseconds loadingBound = kLoadingBound);

class Rebuild {
 public:
  Rebuild(EsClient& client, ClusterDialect dialect, IndexSettingsFile settings, RebuildOptions options);

  const std::string& generation() const { return options_.generation; }

  // Step 2: creates the generation with replicas and refresh off, marked
  // with this run's id. A create whose reply was lost is looked at: an index
  // of that name with this run's mark is this run's. When the name is taken
  // by another index, *stop is set: it is not ours and is left alone. Any
  // other error has been through the failure path already.
  Status create(bool* stop);

  // Steps 4 to 6 after the final flush. False when the run failed: the alias
  // was not moved and the new generation was deleted, unless it was no
  // longer the index this run created.
  bool finish(const LoadReport& load);

 private:
  Status confirmOwn(bool checked);
  Status check(const LoadReport& load);
  Status floor(const std::optional<std::vector<GenerationState>>& generations);
  Status swap();
  void cleanUp(const std::vector<GenerationState>& generations);
  void fail(std::string_view step, const Error& reason);
  void log(const std::string& line) const;
  std::string describe(const AliasHolder& holder) const;
  bool isOwn(const GenerationState& state) const;

  EsClient& client_;
  const ClusterDialect dialect_;
  const IndexSettingsFile settings_;
  RebuildOptions options_;
  GenerationState own_;        // the generation as it was read right after its create
  int64_t ownCount_ = 0;       // its documents, as the check counted them
  AliasHolder before_;         // what the alias named just before the swap
  bool swapUnknown_ = false;   // the swap failed and nobody could tell whether it applied
  bool notOwn_ = false;        // the name now holds an index this run did not create
  bool leaveIt_ = false;       // whether the create applied is not known: nothing is deleted
};

}  // namespace suggest
