#include "text/text_dictionary.h"

#include <map>

#include "support/files.h"
#include "support/unicode10.h"
#include "support/utf8.h"
#include "text/utf8_fast.h"

namespace suggest {

namespace {

// The line without White_Space at either end.
std::string_view trimWhiteSpace(std::string_view line) {
  size_t begin = 0;
  while (begin < line.size()) {
    const DecodedCodePoint d = decodeUtf8At(line, begin);
    if (!isWhiteSpace(d.codePoint)) break;
    begin += d.length;
  }
  size_t end = begin;
  for (size_t pos = begin; pos < line.size();) {
    const DecodedCodePoint d = decodeUtf8At(line, pos);
    pos += d.length;
    if (!isWhiteSpace(d.codePoint)) end = pos;
  }
  return line.substr(begin, end - begin);
}

// The first piece of a field split at runs of White_Space. The field ends
// in a character that is not white space (the line was trimmed), so the
// piece is never empty.
std::string_view firstPiece(std::string_view field) {
  size_t begin = 0;
  while (begin < field.size()) {
    const DecodedCodePoint d = decodeUtf8At(field, begin);
    if (!isWhiteSpace(d.codePoint)) break;
    begin += d.length;
  }
  for (size_t pos = begin; pos < field.size();) {
    const DecodedCodePoint d = decodeUtf8At(field, pos);
    if (isWhiteSpace(d.codePoint)) return field.substr(begin, pos - begin);
    pos += d.length;
  }
  return field.substr(begin);
}

}  // namespace

Result<TextDictionary> TextDictionary::load(const std::string& path) {
  Result<std::string> content = readWholeFile(path);
  if (!content.ok()) return content.error();
  return parse(content.value());
}

TextDictionary TextDictionary::parse(std::string_view content) {
  // Key -> first value; a later line of the same key replaces the earlier.
  std::map<std::string_view, std::string_view> firstValues;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();  // a last line without line feed counts
    const std::string_view line = trimWhiteSpace(content.substr(start, end - start));
    start = end + 1;

    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;  // fewer than two fields
    const std::string_view key = line.substr(0, tab);
    const std::string_view rest = line.substr(tab + 1);
    const size_t secondTab = rest.find('\t');
    // Two fields: the values are the pieces of the second field. Three or
    // more: each further field is a value, taken whole.
    firstValues[key] = secondTab == std::string_view::npos ? firstPiece(rest) : rest.substr(0, secondTab);
  }

  TextDictionary dict;
  std::vector<std::string_view> keys;
  keys.reserve(firstValues.size());
  dict.entries_.reserve(firstValues.size());
  for (const auto& [key, value] : firstValues) {
    keys.push_back(key);
    dict.entries_.push_back({uint32_t(dict.values_.size()), uint32_t(value.size()),
                             uint32_t(countCodePoints(key)), isValidUtf8(key)});
    dict.values_.append(value);
  }
  dict.trie_ = ByteTrie::build(keys);  // std::map keeps keys in byte order
  dict.markStarts();
  dict.markCjkSteps();
  return dict;
}

void TextDictionary::markStarts() {
  if (trie_.empty()) return;
  for (char32_t cp = 0; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string bytes;
    appendUtf8(bytes, cp);
    // A match within the code point's bytes, or a path through all of them.
    if (trie_.longestPrefix(bytes).key >= 0 || trie_.hasPath(bytes)) bmpStarts_.set(cp);
  }
  // Beyond the BMP: any key whose first byte leads a four-byte sequence.
  for (unsigned char lead = 0xF0; lead <= 0xF4; ++lead) {
    const char c = char(lead);
    if (trie_.hasPath(std::string_view(&c, 1))) anySupplementaryStart_ = true;
  }
}

void TextDictionary::markCjkSteps() {
  if (trie_.empty()) return;
  cjkSteps_.resize(kCjkStepLast - kCjkStepFirst + 1);
  for (char32_t cp = kCjkStepFirst; cp <= kCjkStepLast; ++cp) {
    std::string bytes;
    appendUtf8(bytes, cp);
    CjkStep& step = cjkSteps_[cp - kCjkStepFirst];
    uint32_t place = ByteTrie::kRoot;
    size_t taken = 0;
    for (; taken < bytes.size() && trie_.step(place, static_cast<unsigned char>(bytes[taken])); ++taken) {
      if (trie_.keyAt(place) >= 0) {
        step.key = trie_.keyAt(place);
        step.keyLength = static_cast<uint8_t>(taken + 1);
      }
    }
    if (taken == bytes.size()) {
      step.place = place;
      step.longerKeys = trie_.hasLongerKeys(place);
    }
  }
}

bool TextDictionary::longestMatch(std::string_view text, char32_t first, Match* match) const {
  if (first - kCjkStepFirst > kCjkStepLast - kCjkStepFirst || cjkSteps_.empty()) {
    return longestMatch(text, match);
  }
  // first lies in the table, so it was decoded from three valid bytes.
  const CjkStep& step = cjkSteps_[first - kCjkStepFirst];
  ByteTrie::Match m{step.key, step.keyLength};
  if (step.longerKeys) m = trie_.longestPrefixFrom(step.place, 3, text, m);
  return matchOf(m, match);
}

bool TextDictionary::longestMatch(std::string_view text, Match* match) const {
  return matchOf(trie_.longestPrefix(text), match);
}

bool TextDictionary::matchOf(ByteTrie::Match m, Match* match) const {
  if (m.key < 0) return false;
  const Entry& e = entries_[size_t(m.key)];
  match->value = std::string_view(values_).substr(e.valueOffset, e.valueLength);
  match->keyBytes = m.length;
  match->keyCodePoints = e.keyCodePoints;
  match->keyIsUtf8 = e.keyIsUtf8;
  return true;
}

}  // namespace suggest
