#include "index/action_line.h"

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

void appendActionLineSlowly(const ActionTarget& target, std::string_view id, std::string& out) {
  out += "{\"index\":{";
  bool first = true;
  appendMember(out, first, "_index", target.index);
  appendMember(out, first, "_id", id);
  appendMember(out, first, "_type", target.type);
  out += "}}";
}

// A document id is a digest in hex: nothing in it needs an escape. Any other
// id takes the general path.
bool isPlainId(std::string_view id) {
  for (unsigned char c : id) {
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return false;
  }
  return !id.empty();
}

}  // namespace

ActionLine::ActionLine(const ActionTarget& target) : target_(target) {
  // The general line with a plain id, cut at the id's place.
  head_ = "{\"index\":{";
  if (!target_.index.empty()) {
    head_ += "\"_index\":";
    appendJsonString(target_.index, head_);
    head_ += ',';
  }
  head_ += "\"_id\":\"";
  tail_ = "\"";
  if (!target_.type.empty()) {
    tail_ += ",\"_type\":";
    appendJsonString(target_.type, tail_);
  }
  tail_ += "}}";
}

void ActionLine::append(std::string_view id, std::string& out) const {
  if (!isPlainId(id)) return appendActionLineSlowly(target_, id, out);
  out += head_;
  out += id;
  out += tail_;
}

std::string makeActionLine(const ActionTarget& target, std::string_view id) {
  std::string line;
  line.reserve(128);
  appendActionLineSlowly(target, id, line);
  return line;
}

}  // namespace suggest
