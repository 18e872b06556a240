// Completion of a suggestion record: pinyin form, click and cart ratios,
// dictionary flags, manual weight and rank.
#pragma once

#include <cstdint>

#include "pipeline/doc_id.h"
#include "pipeline/word.h"

namespace suggest {

// Fills KeywordPinYin, the four ratios (cart ratios tripled, the weekly click
// ratio doubled), the four flags, ManualValue and WordRank of w in place,
// reading the process-wide reference dictionaries. A keyword too long for the
// index (isTooLongKeyword) keeps an empty KeywordPinYin: it never reaches it.
void processWord(Word& w);

// processWord in two steps, for a caller that asks the filter in between:
// what the filter reads (ratios, flags, ManualValue), then what only a kept
// record needs (KeywordPinYin, WordRank).
void addRatiosAndFlags(Word& w);
void addPinyinAndRank(Word& w);

// addRatiosAndFlags for a caller that has digested the keyword already
// (digest is keywordDigest(w.Keyword)): the dictionaries are asked by it.
void addRatiosAndFlags(Word& w, const KeywordDigest& digest);

// numerator / denominator in double precision; 0 when either is 0.
double calculateRatio(int32_t numerator, int32_t denominator);

}  // namespace suggest
