// Deterministic rows of the keyword statistics table: realistic keywords with
// a chosen share of repeats, counts spread like a shop's search traffic, and a
// few rows of every case the quality rules treat specially.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace suggest::sample {

struct StatRow {
  int64_t id = 0;
  std::optional<std::string> keyword;
  std::optional<int64_t> yearPv, yearClicks, yearCarts;
  std::optional<int64_t> weekPv, weekClicks, weekCarts;
  std::string pDay;
};

struct SampleOptions {
  int64_t rows = 2'000'000;
  double repeatShare = 0.2;  // share of rows that repeat an earlier keyword
  bool shortKeywords = false;  // three to five Latin letters instead of the mixed forms
  uint64_t seed = 20261220;
};

// The same seed and options always give the same rows, ids 1 to rows.
class SampleRowMaker {
 public:
  explicit SampleRowMaker(const SampleOptions& options);

  bool done() const { return nextId_ > options_.rows; }
  StatRow next();

  int64_t newKeywords() const { return uniqueMade_; }
  int64_t repeatedKeywords() const { return repeatsMade_; }
  int64_t specialRows() const { return specialsMade_; }

 private:
  uint64_t random();
  double uniform();  // in [0, 1)
  void fillCounts(StatRow& row);
  std::string repeatOf(int64_t keywordIndex);

  SampleOptions options_;
  uint64_t state_;
  int64_t nextId_ = 1;
  int64_t uniqueMade_ = 0;
  int64_t repeatsMade_ = 0;
  int64_t specialsMade_ = 0;
  std::vector<StatRow> specials_;
  int64_t specialStride_;
};

// The keyword made for the k-th new keyword; distinct k give (almost always)
// distinct texts.
std::string keywordFor(int64_t k);

// The k-th keyword of a table of short keywords: k + 676 in lower-case Latin
// letters, three of them and more (baa, bab, ...), every one distinct.
std::string shortKeywordFor(int64_t k);

}  // namespace suggest::sample
