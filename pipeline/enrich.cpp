#include "pipeline/enrich.h"

#include "pipeline/dictionaries.h"
#include "pipeline/rank.h"
#include "text/pinyin.h"

namespace suggest {

double calculateRatio(int32_t numerator, int32_t denominator) {
  if (numerator == 0 || denominator == 0) return 0.0;
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}

void processWord(Word& w) {
  w.KeywordPinYin = convertToPinyin(w.Keyword);

  w.YearClickRatio = calculateRatio(w.YearClickCount, w.YearCount);
  w.YearCartRatio = calculateRatio(w.YearCartCount, w.YearCount);
  w.WeekClickRatio = calculateRatio(w.WeekClickCount, w.WeekCount);
  w.WeekCartRatio = calculateRatio(w.WeekCartCount, w.WeekCount);
  // The weights multiply the quotient already taken: (40 / 1200) * 3, which
  // is not always the same double as 120 / 1200.
  if (w.YearCount != 0 && w.YearCartCount != 0) w.YearCartRatio *= 3.0;
  if (w.WeekCount != 0 && w.WeekCartCount != 0) w.WeekCartRatio *= 3.0;
  if (w.WeekCount != 0 && w.WeekClickCount != 0) w.WeekClickRatio *= 2.0;

  const ReferenceDictionaries& dicts = referenceDictionaries();
  if (dicts.brandMap.contains(w.Keyword)) w.IsBrand = true;
  if (auto it = dicts.manualMap.find(w.Keyword); it != dicts.manualMap.end()) {
    w.IsManual = true;
    w.ManualValue = it->second;
  }
  if (dicts.categoryMap.contains(w.Keyword)) w.IsCategory = true;
  if (dicts.sensitiveMap.contains(w.Keyword)) w.IsSensitive = true;

  calculateWordRank(w);
}

}  // namespace suggest
