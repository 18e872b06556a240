// One text dictionary of the conversion data: keys with their values, read
// from lines "key<TAB>values". Immutable once built; safe for concurrent
// readers.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "text/byte_trie.h"

namespace suggest {

class TextDictionary {
 public:
  // Reads a dictionary file; fails with the file system's error.
  static Result<TextDictionary> load(const std::string& path);
  // Builds a dictionary from the text of a dictionary file.
  static TextDictionary parse(std::string_view content);

  struct Match {
    std::string_view value;   // the key's first value
    size_t keyBytes = 0;
    uint32_t keyCodePoints = 0;  // an undecodable byte of the key counts as one
    bool keyIsUtf8 = true;       // the key ends on a code point boundary
  };

  // The longest key that is a prefix of text, if any.
  bool longestMatch(std::string_view text, Match* match) const;
  // The same for a text that starts with the code point first, already
  // decoded: for most Chinese characters the walk through its own bytes is
  // looked up, not taken.
  bool longestMatch(std::string_view text, char32_t first, Match* match) const;

  // Code points of the BMP at which some key may match (a key starts with
  // the code point, or is a prefix of its UTF-8 form); a position holding
  // any other BMP code point matches no key.
  const std::bitset<0x10000>& bmpStarts() const { return bmpStarts_; }
  // Whether some key may match at a code point beyond the BMP.
  bool anySupplementaryStart() const { return anySupplementaryStart_; }

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint32_t valueOffset;
    uint32_t valueLength;
    uint32_t keyCodePoints;
    bool keyIsUtf8;
  };

  void markStarts();
  void markCjkSteps();
  bool matchOf(ByteTrie::Match m, Match* match) const;

  // Where the walk through the UTF-8 bytes of each code point of the CJK
  // blocks below ends: the longest key among those bytes and, when all
  // three lead on, the place reached.
  static constexpr char32_t kCjkStepFirst = 0x3400;
  static constexpr char32_t kCjkStepLast = 0x9FFF;
  static constexpr uint32_t kNoPlace = UINT32_MAX;
  struct CjkStep {
    uint32_t place = kNoPlace;  // kNoPlace: the walk stops within the bytes
    int32_t key = -1;           // the longest key within the bytes
    uint8_t keyLength = 0;
    bool longerKeys = false;    // whether a key goes on past place
  };
  std::vector<CjkStep> cjkSteps_;  // empty for an empty dictionary

  ByteTrie trie_;
  std::vector<Entry> entries_;
  std::string values_;  // every key's first value, end to end
  // The conversion reads only the first value of a key, so the others are
  // not kept.
  std::bitset<0x10000> bmpStarts_;
  bool anySupplementaryStart_ = false;
};

}  // namespace suggest
