// The suggestion record: one cleaned keyword with its statistics, the ratios
// and flags derived from them, its rank and the version of the statistics.
// The field order is the member order of its JSON document.
#pragma once

#include <cstdint>
#include <string>

namespace suggest {

struct Word {
  std::string Keyword;
  std::string KeywordPinYin;
  int32_t YearClickCount = 0;
  int32_t YearCartCount = 0;
  int32_t YearCount = 0;
  int32_t WeekClickCount = 0;
  int32_t WeekCartCount = 0;
  int32_t WeekCount = 0;
  double YearClickRatio = 0.0;
  double YearCartRatio = 0.0;
  double WeekClickRatio = 0.0;
  double WeekCartRatio = 0.0;
  bool IsBrand = false;
  bool IsCategory = false;
  bool IsManual = false;
  bool IsSensitive = false;
  int32_t ManualValue = 0;
  double WordRank = 0.0;
  std::string KeywordVersion;
};

}  // namespace suggest
