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

// Bytes that an id cannot hold as they are in a JSON string.
struct EscapedBytes {
  bool needs[256];
  constexpr EscapedBytes() : needs() {
    for (int c = 0; c < 256; ++c) {
      needs[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
    }
  }
};
constexpr EscapedBytes kEscapedBytes;

// A document id is a digest in hex: nothing in it needs an escape. Any other
// id takes the general path. No early exit: a branch per byte would be
// mispredicted on every change between digit and letter.
bool isPlainId(std::string_view id) {
  bool escaped = false;
  for (unsigned char c : id) escaped |= kEscapedBytes.needs[c];
  return !escaped && !id.empty();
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
