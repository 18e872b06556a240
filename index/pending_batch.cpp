#include "index/pending_batch.h"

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
  if (body_.capacity() < reserveBytes_) body_.reserve(reserveBytes_);
  if (Status s = appendRequestLines(actionLine_, request, body_); !s.ok()) return s;
  ends_.push_back(body_.size());
  keys_.push_back(RequestKey::of(request));
  return Status::Ok();
}

void PendingBatch::appendLines(std::string_view lines, const RequestKey& key) {
  if (body_.capacity() < reserveBytes_) {
    body_.reserve(reserveBytes_);
    // About the number of requests the buffer holds, so that the lists do
    // not grow by copying while a sender holds the worker's mutex.
    const size_t expected = reserveBytes_ / 256;
    ends_.reserve(expected);
    keys_.reserve(expected);
  }
  body_ += lines;
  ends_.push_back(body_.size());
  keys_.push_back(key);
}

void PendingBatch::takeAll(PendingBatch& other) {
  if (empty()) return swapContents(other);
  const size_t base = body_.size();
  body_ += other.body_;
  for (size_t end : other.ends_) ends_.push_back(base + end);
  keys_.insert(keys_.end(), other.keys_.begin(), other.keys_.end());
  other.clear();
}

std::string_view PendingBatch::request(size_t i) const {
  const size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(body_).substr(begin, ends_[i] - begin);
}

void PendingBatch::keepOnly(const std::vector<size_t>& positions) {
  if (positions.empty()) {
    body_.clear();
    ends_.clear();
    keys_.clear();
    return;
  }
  // Positions ascend, so each kept request moves towards the front only.
  size_t length = 0;
  std::vector<size_t> ends;
  std::vector<RequestKey> keys;
  ends.reserve(positions.size());
  keys.reserve(positions.size());
  for (size_t i : positions) {
    const std::string_view lines = request(i);
    std::memmove(body_.data() + length, lines.data(), lines.size());
    length += lines.size();
    ends.push_back(length);
    keys.push_back(keys_[i]);
  }
  body_.resize(length);
  ends_ = std::move(ends);
  keys_ = std::move(keys);
}

void PendingBatch::clear() {
  std::string().swap(body_);
  std::vector<size_t>().swap(ends_);
  std::vector<RequestKey>().swap(keys_);
}

}  // namespace suggest
