#include "generations/rebuild.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "support/console.h"

namespace suggest {

std::vector<std::string> generationsToDelete(const std::vector<GenerationState>& generations,
                                             std::string_view live, const std::vector<std::string>& previous,
                                             int keep) {
  std::vector<std::string> candidates;
  for (const GenerationState& g : generations) {
    const bool wasLive = std::find(previous.begin(), previous.end(), g.name) != previous.end();
    if (g.name < live && (!g.unchecked || wasLive)) candidates.push_back(g.name);
  }
  std::sort(candidates.begin(), candidates.end(), std::greater<>());
  if (candidates.size() > static_cast<size_t>(std::max(keep, 0))) candidates.resize(static_cast<size_t>(keep));
  const std::set<std::string> kept(candidates.begin(), candidates.end());
  std::vector<std::string> doomed;
  for (const GenerationState& g : generations) {
    if (g.name != live && kept.count(g.name) == 0) doomed.push_back(g.name);
  }
  return doomed;
}

Rebuild::Rebuild(EsClient& client, ClusterDialect dialect, IndexSettingsFile settings, RebuildOptions options)
    : client_(client), dialect_(std::move(dialect)), settings_(std::move(settings)), options_(std::move(options)) {}

void Rebuild::log(const std::string& line) const { options_.log ? options_.log(line) : logLine(line); }

Status Rebuild::create(bool* stop) {
  const std::string& name = options_.generation;
  *stop = false;
  Status created = createIndex(client_, name, createIndexBody(settings_, dialect_));
  if (created.ok()) {
    log(fmt::format("rebuild: created generation {} ({}), number_of_replicas 0 and refresh_interval -1 for the load",
                    name, dialect_.typed() ? "mappings under type " + dialect_.mappingType : "typeless mappings"));
    return created;
  }
  if (isAlreadyExists(created.error())) {
    // Someone else's index: never written over, never deleted.
    *stop = true;
    return created.error().wrap(fmt::format("rebuild: generation {} exists already and is not written over", name));
  }
  fail(fmt::format("creating generation {}", name), created.error());
  return created;
}

bool Rebuild::finish(const LoadReport& load) {
  if (!load.lost.empty()) {
    fail("the load", Error(load.lost));
    return false;
  }
  if (Status checked = check(load); !checked.ok()) {
    fail("the check", checked.error());
    return false;
  }
  if (Status swapped = swap(); !swapped.ok()) {
    fail("the swap", swapped.error());
    return false;
  }
  cleanUp();
  return true;
}

Status Rebuild::check(const LoadReport& load) {
  const std::string& name = options_.generation;
  if (Status s = putIndexSettings(client_, name, restoreSettingsBody(settings_)); !s.ok()) {
    return s.error().wrap(fmt::format("restoring the settings of {}", name));
  }
  if (Status s = refreshIndex(client_, name); !s.ok()) return s.error().wrap(fmt::format("refreshing {}", name));
  Result<std::string> health = waitForYellow(client_, name, options_.healthBound);
  if (!health.ok()) return health.error().wrap(fmt::format("waiting for the health of {}", name));
  Result<int64_t> count = countDocuments(client_, name);
  if (!count.ok()) return count.error().wrap(fmt::format("counting {}", name));
  if (*count != load.distinctIds) {
    return Error(fmt::format("{} holds {} documents, but {} distinct documents were delivered", name, *count,
                             load.distinctIds));
  }
  log(fmt::format("rebuild: check of {} passed: number_of_replicas {} and refresh_interval {} restored, health {}, "
                  "{} documents counted, {} distinct documents delivered",
                  name, settings_.replicas, settings_.refreshInterval, *health, *count, load.distinctIds));
  return Status::Ok();
}

std::string Rebuild::describe(const AliasHolder& holder) const {
  switch (holder.kind) {
    case AliasHolder::Kind::kNothing: return "nothing (no index or alias of that name)";
    case AliasHolder::Kind::kConcreteIndex:
      return fmt::format("the concrete index {}, removed in the same call", options_.alias);
    case AliasHolder::Kind::kAlias: break;
  }
  return fmt::format("{}", fmt::join(holder.indices, ", "));
}

Status Rebuild::swap() {
  Result<AliasHolder> before = findAlias(client_, options_.alias);
  if (!before.ok()) return before.error().wrap(fmt::format("finding what {} names", options_.alias));
  before_ = std::move(before.value());
  Status swapped = swapAlias(client_, options_.alias, before_, options_.generation);
  if (!swapped.ok()) {
    // The call is atomic, but its reply may be lost after it applied: look
    // before the failure path deletes what users now see.
    Result<AliasHolder> after = findAlias(client_, options_.alias);
    if (!after.ok()) {
      swapUnknown_ = true;
      return swapped.error().wrap(fmt::format("moving {} (whether it moved is not known: {})", options_.alias,
                                              after.error().text()));
    }
    if (after->kind != AliasHolder::Kind::kAlias ||
        after->indices != std::vector<std::string>{options_.generation}) {
      return swapped.error().wrap(fmt::format("moving {}", options_.alias));
    }
    log(fmt::format("rebuild: the reply of the swap failed ({}), but {} names {}: the swap was made",
                    swapped.error().text(), options_.alias, options_.generation));
  }
  log(fmt::format("rebuild: alias {} moved to {} from {}", options_.alias, options_.generation, describe(before_)));
  return Status::Ok();
}

void Rebuild::cleanUp() {
  Result<std::vector<GenerationState>> generations = listGenerations(client_, options_.alias);
  if (!generations.ok()) {
    log(fmt::format("rebuild: listing the generations failed, none deleted: {}", generations.error().text()));
    return;
  }
  const std::vector<std::string> doomed =
      generationsToDelete(*generations, options_.generation, before_.indices, options_.keepGenerations);
  for (const GenerationState& g : *generations) {
    if (std::find(doomed.begin(), doomed.end(), g.name) == doomed.end()) continue;
    const char* why = g.unchecked ? "it never passed its check: a run that did not finish left it"
                      : g.name > options_.generation ? "it is newer than the live one"
                                                     : "older than the generations kept";
    Status deleted = deleteIndex(client_, g.name);
    if (deleted.ok()) {
      log(fmt::format("rebuild: deleted generation {}: {}", g.name, why));
    } else {
      log(fmt::format("rebuild: deleting generation {} failed: {}", g.name, deleted.error().text()));
    }
  }
  std::vector<std::string> kept;
  for (const GenerationState& g : *generations) {
    if (g.name != options_.generation && std::find(doomed.begin(), doomed.end(), g.name) == doomed.end()) {
      kept.push_back(g.name);
    }
  }
  log(fmt::format("rebuild: live generation {}; kept for a roll-back: {}", options_.generation,
                  kept.empty() ? std::string("none") : fmt::format("{}", fmt::join(kept, ", "))));
}

void Rebuild::fail(std::string_view step, const Error& reason) {
  const std::string& name = options_.generation;
  if (swapUnknown_) {
    // Deleting it could take away what users see.
    log(fmt::format("rebuild: {} failed: {}; the new generation {} is kept: look at the alias {} by hand", step,
                    reason.text(), name, options_.alias));
    return;
  }
  log(fmt::format("rebuild: {} failed, the alias {} is not moved: {}", step, options_.alias, reason.text()));
  Status deleted = deleteIndex(client_, name);
  if (deleted.ok()) {
    log(fmt::format("rebuild: deleted the new generation {}", name));
  } else if (serverStatus(deleted.error()) == 404) {
    log(fmt::format("rebuild: the new generation {} does not exist: nothing to delete", name));
  } else {
    log(fmt::format("rebuild: deleting the new generation {} failed, the next rebuild deletes it: {}", name,
                    deleted.error().text()));
  }
}

}  // namespace suggest
