// A double-array trie over byte strings: one walk along a text finds the
// longest key that is a prefix of it. Immutable once built, so any number of
// threads may search it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace suggest {

class ByteTrie {
 public:
  ByteTrie() = default;

  // Keys must be sorted in byte order, unique and non-empty; a key's number
  // is its place in the list.
  static ByteTrie build(const std::vector<std::string_view>& sortedKeys);

  struct Match {
    int32_t key = -1;   // the key's number, -1 when no key is a prefix
    size_t length = 0;  // bytes of the key
  };

  // The longest key that is a prefix of text.
  Match longestPrefix(std::string_view text) const {
    if (nodes_.empty()) return Match{};
    return longestPrefixFrom(kRoot, 0, text, Match{});
  }

  // A place in the trie: the node that a walk from the root has reached.
  static constexpr uint32_t kRoot = 0;

  // Takes byte b from state; false (state unchanged) when no key goes on
  // with it. The trie must not be empty.
  bool step(uint32_t& state, unsigned char b) const {
    const uint32_t next = nodes_[state].base + b;
    if (nodes_[next].check != state) return false;
    state = next;
    return true;
  }

  // The number of the key ending at state; -1 for none.
  int32_t keyAt(uint32_t state) const { return nodes_[state].key; }

  // Whether some key is longer than the path to state (a node with no
  // children has no base: every node with children has one above 0).
  bool hasLongerKeys(uint32_t state) const { return nodes_[state].base != 0; }

  // longestPrefix of text for a walk that has taken text's first `done`
  // bytes to state, match being the longest key among them.
  Match longestPrefixFrom(uint32_t state, size_t done, std::string_view text, Match match) const {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = done; i < text.size(); ++i) {
      const uint32_t next = nodes_[state].base + p[i];
      // Every base leaves 256 slots after it, so next is always in range.
      if (nodes_[next].check != state) break;
      state = next;
      if (nodes_[state].key >= 0) match = {nodes_[state].key, i + 1};
    }
    return match;
  }

  // Whether the bytes of text lead from the root to a node (a key, or the
  // start of one).
  bool hasPath(std::string_view text) const {
    if (nodes_.empty()) return false;
    uint32_t state = 0;
    for (unsigned char b : text) {
      const uint32_t next = nodes_[state].base + b;
      if (nodes_[next].check != state) return false;
      state = next;
    }
    return true;
  }

  bool empty() const { return nodes_.empty(); }

 private:
  struct Node {
    uint32_t base = 0;
    uint32_t check = UINT32_MAX;  // parent; UINT32_MAX for a free slot
    int32_t key = -1;             // number of the key ending here
  };
  std::vector<Node> nodes_;

  friend class ByteTrieBuilder;
};

}  // namespace suggest
