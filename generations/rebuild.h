// A full rebuild behind an alias: the run loads a fresh generation, checks
// it, moves the alias onto it in one call and deletes the generations no
// longer kept. A run that fails at any step leaves the alias where it was and
// deletes its own generation. Every step logs one line.
//
// Not for concurrent use: one thread (the driver's) calls the steps in order.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "generations/index_settings.h"
#include "generations/rebuild_calls.h"
#include "index/cluster_dialect.h"
#include "index/es_client.h"
#include "support/error.h"

namespace suggest {

struct RebuildOptions {
  std::string alias;                 // the name users search: search_suggest_index
  std::string generation;            // the new generation's name
  int keepGenerations = 1;           // kept before the live one, for a roll-back by hand
  std::chrono::seconds healthBound{60};
  std::function<void(std::string_view)> log;  // default: the log
};

// What the load delivered, as the check needs it.
struct LoadReport {
  std::string lost;         // why the load lost documents; empty when it lost none
  int64_t distinctIds = 0;  // ids whose items came back with a 2xx status
};

// The generations to delete once `live` holds the alias: all but live and the
// `keep` newest before it. Generations that never passed their check are
// orphans and never count among those kept, except one the alias named
// before the swap (previous).
std::vector<std::string> generationsToDelete(const std::vector<GenerationState>& generations,
                                             std::string_view live, const std::vector<std::string>& previous,
                                             int keep);

class Rebuild {
 public:
  Rebuild(EsClient& client, ClusterDialect dialect, IndexSettingsFile settings, RebuildOptions options);

  const std::string& generation() const { return options_.generation; }

  // Step 2: creates the generation with replicas and refresh off. When the
  // name is taken, *stop is set: the index is not ours and is left alone.
  // Any other error has been through the failure path already.
  Status create(bool* stop);

  // Steps 4 to 6 after the final flush. False when the run failed: the alias
  // was not moved and the new generation was deleted.
  bool finish(const LoadReport& load);

 private:
  Status check(const LoadReport& load);
  Status swap();
  void cleanUp();
  void fail(std::string_view step, const Error& reason);
  void log(const std::string& line) const;
  std::string describe(const AliasHolder& holder) const;

  EsClient& client_;
  const ClusterDialect dialect_;
  const IndexSettingsFile settings_;
  const RebuildOptions options_;
  AliasHolder before_;        // what the alias named just before the swap
  bool swapUnknown_ = false;  // the swap failed and nobody could tell whether it applied
};

}  // namespace suggest
