#include "tools/es-standin/document_store.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "tools/es-standin/json_text.h"

namespace suggest::standin {
namespace {

// The composite key, built in a per-thread buffer to spare an allocation on
// every look-up.
std::string_view makeKey(std::string_view index, std::string_view type, std::string_view id) {
  thread_local std::string key;
  key.clear();
  key.append(index);
  key += '\0';
  key.append(type);
  key += '\0';
  key.append(id);
  return key;
}

}  // namespace

DocumentStore::Shard& DocumentStore::shardFor(std::string_view key) const {
  return shards_[std::hash<std::string_view>{}(key) % kShards];
}

std::optional<std::string> DocumentStore::claimType(std::string_view index, std::string_view type) {
  {
    std::shared_lock lock(typesMutex_);
    auto it = types_.find(std::string(index));
    if (it != types_.end() && !it->second.empty()) {
      if (it->second == type) return std::nullopt;
      return it->second;
    }
  }
  std::unique_lock lock(typesMutex_);
  auto [it, inserted] = types_.try_emplace(std::string(index), type);
  if (it->second.empty()) it->second = type;  // declared without a type: the first write names it
  if (inserted || it->second == type) return std::nullopt;
  return it->second;
}

void DocumentStore::declareIndex(std::string_view index) {
  std::unique_lock lock(typesMutex_);
  types_.try_emplace(std::string(index));
}

void DocumentStore::dropIndex(std::string_view index) {
  {
    std::unique_lock lock(typesMutex_);
    types_.erase(std::string(index));
  }
  std::string prefix(index);
  prefix += '\0';
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (auto it = shard.docs.begin(); it != shard.docs.end();) {
      it = it->first.compare(0, prefix.size(), prefix) == 0 ? shard.docs.erase(it) : std::next(it);
    }
  }
}

bool DocumentStore::hasIndex(std::string_view index) const {
  std::shared_lock lock(typesMutex_);
  return types_.count(std::string(index)) != 0;
}

WriteResult DocumentStore::put(std::string_view index, std::string_view type, std::string_view id,
                               std::string_view source) {
  std::string_view key = makeKey(index, type, id);
  Shard& shard = shardFor(key);
  std::lock_guard lock(shard.mutex);
  auto [it, inserted] = shard.docs.try_emplace(std::string(key));
  StoredDoc& doc = it->second;
  doc.source.assign(source);
  doc.version = inserted ? 1 : doc.version + 1;
  doc.seqNo = nextSeqNo();
  return {doc.version, doc.seqNo, inserted};
}

WriteResult DocumentStore::create(std::string_view index, std::string_view type, std::string_view id,
                                  std::string_view source) {
  std::string_view key = makeKey(index, type, id);
  Shard& shard = shardFor(key);
  std::lock_guard lock(shard.mutex);
  auto [it, inserted] = shard.docs.try_emplace(std::string(key));
  StoredDoc& doc = it->second;
  if (!inserted) return {doc.version, doc.seqNo, false};
  doc.source.assign(source);
  doc.version = 1;
  doc.seqNo = nextSeqNo();
  return {doc.version, doc.seqNo, true};
}

WriteResult DocumentStore::remove(std::string_view index, std::string_view type, std::string_view id) {
  std::string_view key = makeKey(index, type, id);
  Shard& shard = shardFor(key);
  std::lock_guard lock(shard.mutex);
  auto it = shard.docs.find(std::string(key));
  if (it == shard.docs.end()) return {1, nextSeqNo(), false};
  WriteResult result{it->second.version + 1, nextSeqNo(), true};
  shard.docs.erase(it);
  return result;
}

std::optional<StoredDoc> DocumentStore::get(std::string_view index, std::string_view type,
                                            std::string_view id) const {
  std::string_view key = makeKey(index, type, id);
  Shard& shard = shardFor(key);
  std::lock_guard lock(shard.mutex);
  auto it = shard.docs.find(std::string(key));
  if (it == shard.docs.end()) return std::nullopt;
  return it->second;
}

int64_t DocumentStore::count(std::string_view index) const {
  std::string prefix(index);
  prefix += '\0';
  int64_t n = 0;
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (const auto& [key, doc] : shard.docs) {
      if (key.compare(0, prefix.size(), prefix) == 0) ++n;
    }
  }
  return n;
}

void DocumentStore::forEachDocument(
    std::string_view index,
    const std::function<void(std::string_view, std::string_view, std::string_view)>& visit) const {
  std::string prefix(index);
  prefix += '\0';
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (const auto& [key, doc] : shard.docs) {
      if (key.compare(0, prefix.size(), prefix) != 0) continue;
      std::string_view rest = std::string_view(key).substr(prefix.size());
      const size_t end = rest.find('\0');
      visit(rest.substr(0, end), rest.substr(end + 1), doc.source);
    }
  }
}

int64_t DocumentStore::size() const {
  int64_t n = 0;
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    n += static_cast<int64_t>(shard.docs.size());
  }
  return n;
}

std::string DocumentStore::dump() const {
  std::vector<std::pair<std::string, std::string>> all;
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (const auto& [key, doc] : shard.docs) all.emplace_back(key, doc.source);
  }
  // The key's \0 separators make byte order of the key the order by index,
  // then type, then id.
  std::sort(all.begin(), all.end());
  std::string out;
  for (const auto& [key, source] : all) {
    const size_t a = key.find('\0');
    const size_t b = key.find('\0', a + 1);
    std::string_view k(key);
    out += "{\"_index\":";
    appendJsonString(out, k.substr(0, a));
    out += ",\"_type\":";
    appendJsonString(out, k.substr(a + 1, b - a - 1));
    out += ",\"_id\":";
    appendJsonString(out, k.substr(b + 1));
    out += "}\n";
    out += source;
    out += '\n';
  }
  return out;
}

void DocumentStore::clear() {
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    shard.docs.clear();
  }
  std::unique_lock lock(typesMutex_);
  types_.clear();
  seqNo_.store(0);
}

}  // namespace suggest::standin
