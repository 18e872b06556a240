#include "pipeline/enrich.h"

#include "pipeline/dictionaries.h"
#include "pipeline/filter.h"
#include "pipeline/rank.h"
#include "text/pinyin.h"

namespace suggest {

double calculateRatio(int32_t numerator, int32_t denominator) {
  if (numerator == 0 || denominator == 0) return 0.0;
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}

void processWord(Word& w) {
  addRatiosAndFlags(w);
  addPinyinAndRank(w);
}

void addPinyinAndRank(Word& w) {
  // The filter drops an over-long keyword whatever else it holds, so its
  // pinyin form would never be written.
  if (isTooLongKeyword(w.Keyword)) {
    w.KeywordPinYin.clear();
  } else {
    convertToPinyinInto(w.Keyword, w.KeywordPinYin);  // reuses the record's buffer
  }
  calculateWordRank(w);
}

namespace {

void addRatios(Word& w) {
  w.YearClickRatio = calculateRatio(w.YearClickCount, w.YearCount);
  w.YearCartRatio = calculateRatio(w.YearCartCount, w.YearCount);
  w.WeekClickRatio = calculateRatio(w.WeekClickCount, w.WeekCount);
  w.WeekCartRatio = calculateRatio(w.WeekCartCount, w.WeekCount);
  // The weights multiply the quotient already taken: (40 / 1200) * 3, which
  // is not always the same double as 120 / 1200.
  if (w.YearCount != 0 && w.YearCartCount != 0) w.YearCartRatio *= 3.0;
  if (w.WeekCount != 0 && w.WeekCartCount != 0) w.WeekCartRatio *= 3.0;
  if (w.WeekCount != 0 && w.WeekClickCount != 0) w.WeekClickRatio *= 2.0;
}

// Flags are only ever set here, never cleared; ManualValue is written only
// for a keyword of manualMap.
void addFlags(Word& w, const KeywordFlags& flags) {
  if (flags.isBrand) w.IsBrand = true;
  if (flags.isManual) {
    w.IsManual = true;
    w.ManualValue = flags.manualValue;
  }
  if (flags.isCategory) w.IsCategory = true;
  if (flags.isSensitive) w.IsSensitive = true;
}

}  // namespace

void addRatiosAndFlags(Word& w) {
  addRatios(w);
  addFlags(w, referenceDictionaries().lookupFlags(w.Keyword));
}

void addRatiosAndFlags(Word& w, const KeywordDigest& digest) {
  addRatios(w);
  addFlags(w, referenceDictionaries().lookupFlags(w.Keyword, digest));
}

}  // namespace suggest
