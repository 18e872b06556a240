#include "text/byte_trie.h"

#include <algorithm>

namespace suggest {

// Lays the trie out depth first: each node's children take the slots
// base + byte, base being the lowest that finds all of them free.
class ByteTrieBuilder {
 public:
  explicit ByteTrieBuilder(const std::vector<std::string_view>& keys) : keys_(keys) {}

  std::vector<ByteTrie::Node> run() {
    grow(256 + 1);
    nodes_[0].check = 0;  // the root owns slot 0
    used_[0] = true;
    place(0, 0, keys_.size(), 0);
    grow(maxBase_ + 256 + 1);  // room for any byte after the highest base
    return std::move(nodes_);
  }

 private:
  // Keys [lo, hi) share their first `depth` bytes, which lead to node `state`.
  void place(uint32_t state, size_t lo, size_t hi, size_t depth) {
    if (lo < hi && keys_[lo].size() == depth) {
      nodes_[state].key = int32_t(lo);
      ++lo;
    }
    if (lo == hi) return;

    struct Child {
      unsigned char byte;
      size_t lo, hi;
    };
    std::vector<Child> children;
    for (size_t i = lo; i < hi;) {
      const unsigned char b = static_cast<unsigned char>(keys_[i][depth]);
      size_t j = i + 1;
      while (j < hi && static_cast<unsigned char>(keys_[j][depth]) == b) ++j;
      children.push_back({b, i, j});
      i = j;
    }

    const uint32_t base = findBase(children.front().byte, [&](uint32_t candidate) {
      for (const Child& c : children) {
        if (candidate + c.byte < used_.size() && used_[candidate + c.byte]) return false;
      }
      return true;
    });
    nodes_[state].base = base;
    if (base > maxBase_) maxBase_ = base;
    for (const Child& c : children) {
      grow(base + c.byte + 1);
      nodes_[base + c.byte].check = state;
      used_[base + c.byte] = true;
    }
    for (const Child& c : children) place(base + c.byte, c.lo, c.hi, depth + 1);
  }

  // The lowest base > 0 whose slot for the first child is free and that
  // `fits`; the search starts at the first free slot, which only moves up.
  template <typename Fits>
  uint32_t findBase(unsigned char firstByte, Fits fits) {
    while (firstFree_ < used_.size() && used_[firstFree_]) ++firstFree_;
    for (size_t slot = std::max<size_t>(firstFree_, size_t(firstByte) + 1);; ++slot) {
      if (slot < used_.size() && used_[slot]) continue;
      const uint32_t candidate = uint32_t(slot - firstByte);
      if (fits(candidate)) return candidate;
    }
  }

  void grow(size_t size) {
    if (nodes_.size() < size) {
      nodes_.resize(size);
      used_.resize(size, false);
    }
  }

  const std::vector<std::string_view>& keys_;
  std::vector<ByteTrie::Node> nodes_;
  std::vector<bool> used_;
  size_t firstFree_ = 1;
  uint32_t maxBase_ = 0;
};

ByteTrie ByteTrie::build(const std::vector<std::string_view>& sortedKeys) {
  ByteTrie trie;
  if (sortedKeys.empty()) return trie;
  trie.nodes_ = ByteTrieBuilder(sortedKeys).run();
  return trie;
}

}  // namespace suggest
