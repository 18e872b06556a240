#include "generations/rebuild.h"

#include <algorithm>

#include <fmt/format.h>

#include "support/console.h"

namespace suggest {
namespace {

// Creation order, the name deciding between indices made in one millisecond.
bool createdBefore(const GenerationState& a, const GenerationState& b) {
  return a.createdMs != b.createdMs ? a.createdMs < b.createdMs : a.name < b.name;
}

bool holds(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

CleanUpPlan planCleanUp(const std::vector<GenerationState>& generations, const GenerationState& live,
                        const std::vector<std::string>& previous, int keep, std::string_view ownLock,
                        std::chrono::milliseconds loadingBound) {
  CleanUpPlan plan;
  std::vector<const GenerationState*> checked;
  for (const GenerationState& g : generations) {
    if (g.name == live.name) continue;
    if (createdBefore(live, g)) {
      plan.spared.emplace_back(g.name, "it was created after the live one: another run may still be loading it");
      continue;
    }
    if (g.mark ? g.mark->checked : holds(previous, g.name)) {
      checked.push_back(&g);
    } else if (g.mark && !g.mark->lock.empty() && g.mark->lock == ownLock) {
      plan.doomed.emplace_back(g.name, "it never passed its check, and the run that made it held this run's lock: "
                                       "that run has ended");
    } else if (live.createdMs - g.createdMs > loadingBound.count()) {
      plan.doomed.emplace_back(
          g.name, fmt::format("it never passed its check and was created more than {} hours before the live one",
                              std::chrono::duration_cast<std::chrono::hours>(loadingBound).count()));
    } else {
      plan.spared.emplace_back(g.name, "it never passed its check, but a run on another host may still be loading it");
    }
  }
  std::sort(checked.begin(), checked.end(),
            [](const GenerationState* a, const GenerationState* b) { return createdBefore(*b, *a); });
  for (size_t i = 0; i < checked.size(); ++i) {
    if (i < static_cast<size_t>(std::max(keep, 0))) {
      plan.rollBack.push_back(checked[i]->name);
    } else {
      plan.doomed.emplace_back(checked[i]->name, "older than the checked generations kept");
    }
  }
  return plan;
}

Rebuild::Rebuild(EsClient& client, ClusterDialect dialect, IndexSettingsFile settings, RebuildOptions options)
    : client_(client), dialect_(std::move(dialect)), settings_(std::move(settings)), options_(std::move(options)) {
  options_.mark.checked = false;
}

void Rebuild::log(const std::string& line) const { options_.log ? options_.log(line) : logLine(line); }

bool Rebuild::isOwn(const GenerationState& state) const {
  return state.mark && state.mark->run == options_.mark.run;
}

Status Rebuild::create(bool* stop) {
  const std::string& name = options_.generation;
  *stop = false;
  const Status created =
      createIndex(client_, name, createIndexBody(settings_, dialect_, markMember(options_.mark)));
  if (!created.ok() && !isAlreadyExists(created.error()) && !isLostReply(created.error())) {
    fail(fmt::format("creating generation {}", name), created.error());
    return created;
  }
  if (!created.ok() && isLostReply(created.error())) {
    // The create may have applied: look before anything is deleted.
    if (Status back = awaitLiveNode(client_, options_.clusterWait); !back.ok()) {
      leaveIt_ = true;
      fail(fmt::format("creating generation {}", name), created.error().wrap(back.error().text()));
      return created;
    }
  }
  Result<GenerationState> found = readGeneration(client_, name);
  if (found.ok() && isOwn(*found)) {
    own_ = std::move(found.value());
    if (created.ok()) {
      log(fmt::format("rebuild: created generation {} ({}), number_of_replicas 0 and refresh_interval -1 for the "
                      "load, run {}",
                      name, dialect_.typed() ? "mappings under type " + dialect_.mappingType : "typeless mappings",
                      options_.mark.run));
    } else {
      log(fmt::format("rebuild: the reply of creating generation {} was lost ({}), but the index carries this "
                      "run's mark: it is this run's",
                      name, created.error().text()));
    }
    return Status::Ok();
  }
  if (found.ok() || (!created.ok() && isAlreadyExists(created.error()))) {
    // Someone else's index: never written over, never deleted.
    *stop = true;
    const Error why = created.ok() ? Error("it carries another run's mark, or none") : created.error();
    return why.wrap(fmt::format("rebuild: generation {} exists already and is not written over", name));
  }
  if (!created.ok() && serverStatus(found.error()) == 404) {
    fail(fmt::format("creating generation {}", name), created.error());  // it was never made
    return created;
  }
  // Made, but not to be read back: whose it is cannot be told.
  leaveIt_ = !created.ok();
  fail(fmt::format("reading generation {} back", name), found.error());
  return found.error();
}

bool Rebuild::finish(const LoadReport& load) {
  if (!load.lost.empty()) {
    fail("the load", Error(load.lost));
    return false;
  }
  // Nothing is changed on an index this run did not create.
  if (Status own = confirmOwn(false); !own.ok()) {
    fail("the check", own.error());
    return false;
  }
  if (Status checked = check(load); !checked.ok()) {
    fail("the check", checked.error());
    return false;
  }
  Result<std::vector<GenerationState>> listed = listGenerations(client_, options_.alias);
  std::optional<std::vector<GenerationState>> generations;
  if (listed.ok()) {
    generations = std::move(listed.value());
  } else {
    log(fmt::format("rebuild: listing the generations failed, none will be deleted: {}", listed.error().text()));
  }
  if (Status floored = floor(generations); !floored.ok()) {
    fail("the floor", floored.error());
    return false;
  }
  // The mark says "checked" only now that every check has passed.
  options_.mark.checked = true;
  if (Status marked = putMapping(client_, options_.generation, dialect_.mappingType,
                                 markMappingBody(settings_, markMember(options_.mark)));
      !marked.ok()) {
    fail("marking the generation checked", marked.error());
    return false;
  }
  if (Status own = confirmOwn(true); !own.ok()) {
    fail("the swap", own.error());
    return false;
  }
  log(fmt::format("rebuild: generation {} marked checked: it is the index run {} created", options_.generation,
                  options_.mark.run));
  if (Status swapped = swap(); !swapped.ok()) {
    fail("the swap", swapped.error());
    return false;
  }
  if (generations) cleanUp(*generations);
  return true;
}

// The name still holds the index this run created, with its mark: not an
// index deleted and created again by a write, nor another run's.
Status Rebuild::confirmOwn(bool checked) {
  const std::string& name = options_.generation;
  Result<GenerationState> now = readGeneration(client_, name);
  if (!now.ok()) return now.error().wrap(fmt::format("reading {}", name));
  if (now->uuid != own_.uuid || !isOwn(*now)) {
    notOwn_ = true;
    return Error(fmt::format("{} is no longer the index this run created (uuid {}, not {}; {})", name, now->uuid,
                             own_.uuid, now->mark ? "made by run " + now->mark->run : "without a run's mark"));
  }
  if (checked && !now->mark->checked) return Error(fmt::format("{} does not carry the checked mark", name));
  return Status::Ok();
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
  ownCount_ = *count;
  return Status::Ok();
}

// What the alias names now, and the two things that keep the alias there:
// a live generation created after this one (a run that began later has
// published already), and a new generation far smaller than the live one.
Status Rebuild::floor(const std::optional<std::vector<GenerationState>>& generations) {
  Result<AliasHolder> before = findAlias(client_, options_.alias);
  if (!before.ok()) return before.error().wrap(fmt::format("finding what {} names", options_.alias));
  before_ = std::move(before.value());
  if (before_.kind != AliasHolder::Kind::kAlias) return Status::Ok();
  if (generations) {
    for (const GenerationState& g : *generations) {
      if (holds(before_.indices, g.name) && createdBefore(own_, g)) {
        return Error(fmt::format("{} names {}, created after {}: the alias is not moved back", options_.alias,
                                 g.name, options_.generation));
      }
    }
  }
  if (options_.minRatio <= 0) return Status::Ok();
  Result<int64_t> live = countDocuments(client_, options_.alias);
  if (!live.ok()) return live.error().wrap(fmt::format("counting what {} names", options_.alias));
  if (static_cast<double>(ownCount_) < options_.minRatio * static_cast<double>(*live)) {
    return Error(fmt::format("{} holds {} documents, fewer than {} of the {} that {} names now ({})",
                             options_.generation, ownCount_, options_.minRatio, *live, options_.alias,
                             describe(before_)));
  }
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
  Status swapped = swapAlias(client_, options_.alias, before_, options_.generation);
  if (!swapped.ok()) {
    // The call is atomic, but its reply may be lost after it applied: look
    // before the failure path deletes what users now see. A lost reply took
    // its node for dead; the look waits for one to answer.
    Status back = isLostReply(swapped.error()) ? awaitLiveNode(client_, options_.clusterWait) : Status::Ok();
    Result<AliasHolder> after = back.ok() ? findAlias(client_, options_.alias) : Result<AliasHolder>(back.error());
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

// From the list taken before the swap: a generation made since is not in
// it, and so never deleted here.
void Rebuild::cleanUp(const std::vector<GenerationState>& generations) {
  const CleanUpPlan plan =
      planCleanUp(generations, own_, before_.indices, options_.keepGenerations, options_.mark.lock);
  for (const auto& [name, why] : plan.doomed) {
    Status deleted = deleteIndex(client_, name);
    if (deleted.ok()) {
      log(fmt::format("rebuild: deleted generation {}: {}", name, why));
    } else {
      log(fmt::format("rebuild: deleting generation {} failed: {}", name, deleted.error().text()));
    }
  }
  for (const auto& [name, why] : plan.spared) log(fmt::format("rebuild: kept generation {}: {}", name, why));
  log(fmt::format("rebuild: live generation {}; kept for a roll-back: {}", options_.generation,
                  plan.rollBack.empty() ? std::string("none") : fmt::format("{}", fmt::join(plan.rollBack, ", "))));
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
  if (notOwn_) {
    log(fmt::format("rebuild: {} is not the index this run created: it is left alone", name));
    return;
  }
  if (leaveIt_) {
    log(fmt::format("rebuild: whether {} was created is not known: it is left for the next rebuild", name));
    return;
  }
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
