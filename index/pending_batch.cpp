#include "index/pending_batch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "pipeline/word_json.h"

namespace suggest {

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

std::string PendingBatch::newSegment(size_t atLeast) {
  if (pool_ != nullptr && atLeast <= SegmentPool::kSegmentBytes) return pool_->take();
  std::string segment;
  segment.reserve(std::max(atLeast, SegmentPool::kSegmentBytes));
  return segment;
}

void PendingBatch::reserveLists() {
  places_.reserve(expectedRequests_);
  keys_.reserve(expectedRequests_);
}

void PendingBatch::appendLines(std::string_view lines, const RequestKey& key) {
  if (places_.capacity() == 0) reserveLists();
  if (segments_.empty() || segments_.back().capacity() - segments_.back().size() < lines.size()) {
    segments_.push_back(newSegment(lines.size()));
  }
  std::string& segment = segments_.back();
  segment += lines;  // within its capacity: never moves
  places_.push_back({static_cast<uint32_t>(segments_.size() - 1), static_cast<uint32_t>(segment.size())});
  keys_.push_back(key);
  bytes_ += lines.size();
}

void PendingBatch::takeAll(PendingBatch& other) {
  if (empty()) return swapContents(other);
  const auto base = static_cast<uint32_t>(segments_.size());
  for (std::string& segment : other.segments_) segments_.push_back(std::move(segment));
  for (const Place& place : other.places_) places_.push_back({base + place.segment, place.end});
  keys_.insert(keys_.end(), other.keys_.begin(), other.keys_.end());
  bytes_ += other.bytes_;
  other.segments_.clear();
  other.places_.clear();
  other.keys_.clear();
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
  const Place& place = places_[i];
  const uint32_t begin = i > 0 && places_[i - 1].segment == place.segment ? places_[i - 1].end : 0;
  return std::string_view(segments_[place.segment]).substr(begin, place.end - begin);
}

void PendingBatch::keepOnly(const std::vector<size_t>& positions) {
  // Positions ascend, so each kept request moves towards the front only: to
  // an earlier segment, or to an earlier place in its own; and its place and
  // key to an earlier entry of the lists, which are rewritten where they are.
  size_t to = 0, offset = 0, kept = 0;
  Place previous{};  // the place, before the rewrite, of the request kept last
  size_t previousIndex = SIZE_MAX;
  bytes_ = 0;
  for (size_t i : positions) {
    const Place place = places_[i];
    // The entry before i is rewritten only when it was the request kept last.
    const Place before = i == 0 ? Place{} : (previousIndex == i - 1 ? previous : places_[i - 1]);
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
    places_[kept] = {static_cast<uint32_t>(to), static_cast<uint32_t>(offset)};
    keys_[kept] = keys_[i];
    ++kept;
  }
  if (positions.empty()) {
    releaseSegmentsFrom(0);
  } else {
    segments_[to].resize(offset);
    releaseSegmentsFrom(to + 1);
  }
  places_.resize(kept);
  keys_.resize(kept);
}

void PendingBatch::releaseSegmentsFrom(size_t first) {
  for (size_t i = first; i < segments_.size(); ++i) {
    if (pool_ != nullptr) pool_->give(std::move(segments_[i]));
  }
  segments_.resize(std::min(first, segments_.size()));
}

void PendingBatch::clear() {
  releaseSegmentsFrom(0);
  std::vector<Place>().swap(places_);
  std::vector<RequestKey>().swap(keys_);
  bytes_ = 0;
}

}  // namespace suggest
