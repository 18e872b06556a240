#include "index/pending_batch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "index/delivered_ids.h"
#include "pipeline/word_json.h"

namespace suggest {

namespace {

// The lists' first size: a few kilobytes, for a batch that stays small.
constexpr size_t kFirstEntries = 256;

}  // namespace

Status appendRequestLines(const ActionTarget& target, const IndexRequest& request, std::string& out) {
  return appendRequestLines(ActionLine(target), request, out);
}

Status appendRequestLines(const ActionLine& actionLine, const IndexRequest& request, std::string& out) {
  const size_t start = out.size();
  actionLine.append(request.id, out);
  out += '\n';
  if (Status s = appendWordJson(request.document, out); !s.ok()) {
    out.resize(start);
    return s;
  }
  out += '\n';
  return Status::Ok();
}

RequestKey RequestKey::of(const IndexRequest& request) {
  RequestKey key;
  key.known = parseDigestHex(request.id, key.digest);
  key.yearCount = request.document.YearCount;
  return key;
}

Status PendingBatch::append(const IndexRequest& request) {
  scratch_.clear();
  if (Status s = appendRequestLines(actionLine_, request, scratch_); !s.ok()) return s;
  appendLines(scratch_, RequestKey::of(request));
  return Status::Ok();
}

bool PendingBatch::makeRoom(size_t lineBytes, bool bounded, uint64_t& refusedAt) {
  const bool needSegment = segments_.empty() || segments_.back().capacity() - segments_.back().size() < lineBytes;
  const size_t capacity = entries_.capacity();
  size_t entries = capacity;
  if (entries_.size() == capacity) {
    // By half again: a list holds at most half again what its batch needs,
    // and copies itself only while its batch is larger than any before it.
    entries = std::max(capacity + capacity / 2, kFirstEntries);
    if (capacity < expectedRequests_) entries = std::min(entries, expectedRequests_);
  }
  if (!needSegment && entries == capacity) return true;
  const size_t listBytes = (entries - capacity) * sizeof(Entry);
  std::string segment;
  if (pool_ == nullptr) {
    if (needSegment) segment.reserve(std::max(lineBytes, SegmentPool::kSegmentBytes));
  } else if (!bounded) {
    if (needSegment) segment = pool_->take(lineBytes);
    pool_->chargeLists(listBytes);
  } else if (!pool_->tryTake(needSegment ? lineBytes : 0, listBytes, segment, refusedAt)) {
    return false;
  }
  if (needSegment) segments_.push_back(std::move(segment));
  if (entries != capacity) {
    if (pool_ != nullptr) listBytes_ += listBytes;
    entries_.reserve(entries);
    syncListCharge();
  }
  return true;
}

void PendingBatch::syncListCharge() {
  if (pool_ == nullptr) return;
  const size_t bytes = entries_.capacity() * sizeof(Entry);
  if (bytes > listBytes_) pool_->chargeLists(bytes - listBytes_);
  if (bytes < listBytes_) pool_->releaseLists(listBytes_ - bytes);
  listBytes_ = bytes;
}

bool PendingBatch::makeRoomFor(size_t lineBytes, uint64_t& refusedAt) { return makeRoom(lineBytes, true, refusedAt); }

void PendingBatch::appendLines(std::string_view lines, const RequestKey& key) {
  if (!hasRoomFor(lines.size())) {
    uint64_t unused;
    makeRoom(lines.size(), false, unused);
  }
  std::string& segment = segments_.back();
  segment += lines;  // within its capacity: never moves
  entries_.push_back(
      {static_cast<uint32_t>(segments_.size() - 1), static_cast<uint32_t>(segment.size()), key.yearCount, key.known});
  bytes_ += lines.size();
}

void PendingBatch::takeAll(PendingBatch& other) {
  if (empty()) return swapContents(other);
  const auto base = static_cast<uint32_t>(segments_.size());
  for (std::string& segment : other.segments_) segments_.push_back(std::move(segment));
  // Counted whatever the limit says: the worker that merges what a commit
  // left with its next batch cannot wait for room.
  entries_.reserve(entries_.size() + other.entries_.size());
  for (const Entry& entry : other.entries_) {
    entries_.push_back({base + entry.segment, entry.end, entry.yearCount, entry.known});
  }
  syncListCharge();
  bytes_ += other.bytes_;
  other.segments_.clear();
  other.entries_.clear();
  other.bytes_ = 0;
}

std::vector<std::string_view> PendingBatch::bodyParts() const {
  std::vector<std::string_view> parts;
  parts.reserve(segments_.size());
  for (const std::string& segment : segments_) {
    if (!segment.empty()) parts.emplace_back(segment);
  }
  return parts;
}

std::string PendingBatch::bodyText() const {
  std::string text;
  text.reserve(bytes_);
  for (const std::string& segment : segments_) text += segment;
  return text;
}

std::string_view PendingBatch::request(size_t i) const {
  const Entry& place = entries_[i];
  const uint32_t begin = i > 0 && entries_[i - 1].segment == place.segment ? entries_[i - 1].end : 0;
  return std::string_view(segments_[place.segment]).substr(begin, place.end - begin);
}

RequestKey PendingBatch::key(size_t i) const {
  RequestKey key;
  key.yearCount = entries_[i].yearCount;
  key.known = entries_[i].known && parseDigestHex(actionLineId(request(i)), key.digest);
  return key;
}

void PendingBatch::keepOnly(const std::vector<size_t>& positions) {
  // Positions ascend, so each kept request moves towards the front only: to
  // an earlier segment, or to an earlier place in its own; and its place and
  // key to an earlier entry of the lists, which are rewritten where they are.
  size_t to = 0, offset = 0, kept = 0;
  Entry previous{};  // the entry, before the rewrite, of the request kept last
  size_t previousIndex = SIZE_MAX;
  bytes_ = 0;
  for (size_t i : positions) {
    const Entry place = entries_[i];
    // The entry before i is rewritten only when it was the request kept last.
    const Entry before = i == 0 ? Entry{} : (previousIndex == i - 1 ? previous : entries_[i - 1]);
    const uint32_t begin = i > 0 && before.segment == place.segment ? before.end : 0;
    const std::string_view lines = std::string_view(segments_[place.segment]).substr(begin, place.end - begin);
    if (segments_[to].capacity() - offset < lines.size()) {
      segments_[to].resize(offset);
      ++to;
      offset = 0;
    }
    std::string& segment = segments_[to];
    if (segment.size() < offset + lines.size()) segment.resize(offset + lines.size());
    std::memmove(segment.data() + offset, lines.data(), lines.size());
    offset += lines.size();
    bytes_ += lines.size();
    previous = place;
    previousIndex = i;
    entries_[kept] = {static_cast<uint32_t>(to), static_cast<uint32_t>(offset), place.yearCount, place.known};
    ++kept;
  }
  if (positions.empty()) {
    releaseSegmentsFrom(0);
  } else {
    segments_[to].resize(offset);
    releaseSegmentsFrom(to + 1);
  }
  entries_.resize(kept);
}

void PendingBatch::releaseSegmentsFrom(size_t first) {
  for (size_t i = first; i < segments_.size(); ++i) {
    if (pool_ != nullptr) pool_->give(std::move(segments_[i]));
  }
  segments_.resize(std::min(first, segments_.size()));
}

void PendingBatch::clear() {
  releaseSegmentsFrom(0);
  std::vector<Entry>().swap(entries_);
  syncListCharge();
  bytes_ = 0;
}

}  // namespace suggest
