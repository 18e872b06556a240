#include "index/pending_batch.h"

#include "pipeline/word_json.h"

namespace suggest {
namespace {

void appendMember(std::string& out, bool& first, std::string_view name, std::string_view value) {
  if (value.empty()) return;
  if (!first) out += ',';
  first = false;
  appendJsonString(name, out);
  out += ':';
  appendJsonString(value, out);
}

}  // namespace

std::string makeActionLine(const IndexRequest& request) {
  std::string line;
  line.reserve(128);
  line += '{';
  appendJsonString(request.operation, line);
  line += ":{";
  bool first = true;
  appendMember(line, first, "_index", request.index);
  appendMember(line, first, "_id", request.id);
  appendMember(line, first, "_type", request.type);
  line += "}}";
  return line;
}

Result<RequestLinesPtr> serializeRequest(const IndexRequest& request) {
  auto lines = std::make_shared<RequestLines>();
  if (Status s = appendWordJson(request.document, lines->source); !s.ok()) return s.error();
  lines->action = makeActionLine(request);
  return RequestLinesPtr(std::move(lines));
}

void PendingBatch::clear() {
  requests_.clear();
  estimate_ = 0;
  measured_ = 0;
}

size_t PendingBatch::estimatedBytes() {
  for (; measured_ < requests_.size(); ++measured_) estimate_ += requests_[measured_]->bodyBytes();
  return estimate_;
}

std::string PendingBatch::body() {
  std::string out;
  out.reserve(estimatedBytes());
  for (const RequestLinesPtr& r : requests_) {
    out += r->action;
    out += '\n';
    out += r->source;
    out += '\n';
  }
  return out;
}

}  // namespace suggest
