// The document writer on records of any content: a refused record leaves the
// output untouched; an accepted one is valid JSON with the nineteen members in
// their order, the counts and the rank reading back as written.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "pipeline/word_json.h"

namespace {

constexpr std::string_view kKeys[] = {
    "keyword",        "keywordPinYin",  "yearClickCount", "yearCartCount", "yearCount",
    "weekClickCount", "weekCartCount",  "weekCount",      "yearClickRatio", "yearCartRatio",
    "weekClickRatio", "weekCartRatio",  "isBrand",        "isCategory",    "isManual",
    "isSensitive",    "manualValue",    "wordRank",       "keywordVersion",
};

double anyDouble(FuzzedDataProvider& in) {
  // Raw bits reach NaN, the infinities, subnormals and negative zero.
  uint64_t bits = in.ConsumeIntegral<uint64_t>();
  double d;
  static_assert(sizeof d == sizeof bits);
  __builtin_memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  suggest::Word w;
  w.Keyword = in.ConsumeRandomLengthString(200);
  w.KeywordPinYin = in.ConsumeRandomLengthString(200);
  w.KeywordVersion = in.ConsumeRandomLengthString(32);
  w.YearClickCount = in.ConsumeIntegral<int32_t>();
  w.YearCartCount = in.ConsumeIntegral<int32_t>();
  w.YearCount = in.ConsumeIntegral<int32_t>();
  w.WeekClickCount = in.ConsumeIntegral<int32_t>();
  w.WeekCartCount = in.ConsumeIntegral<int32_t>();
  w.WeekCount = in.ConsumeIntegral<int32_t>();
  w.YearClickRatio = anyDouble(in);
  w.YearCartRatio = anyDouble(in);
  w.WeekClickRatio = anyDouble(in);
  w.WeekCartRatio = anyDouble(in);
  w.IsBrand = in.ConsumeBool();
  w.IsCategory = in.ConsumeBool();
  w.IsManual = in.ConsumeBool();
  w.IsSensitive = in.ConsumeBool();
  w.ManualValue = in.ConsumeIntegral<int32_t>();
  w.WordRank = anyDouble(in);

  std::string out = "prefix";
  suggest::Status st = suggest::appendWordJson(w, out);
  if (!st.ok()) {
    if (out != "prefix") std::abort();
    return 0;
  }
  std::string_view doc = std::string_view(out).substr(6);
  if (doc.empty() || doc.front() != '{' || doc.back() != '}') std::abort();

  simdjson::dom::parser parser;
  simdjson::dom::object object;
  auto parsed = parser.parse(doc.data(), doc.size()).get(object);
  // Whole numbers from 2^63 up to 1e21 are written without an exponent: valid
  // JSON, but past the integers this reader takes.
  auto beyondInt64 = [](double d) { return std::fabs(d) >= 0x1p63 && std::fabs(d) < 1e21; };
  bool hugeWhole = beyondInt64(w.YearClickRatio) || beyondInt64(w.YearCartRatio) ||
                   beyondInt64(w.WeekClickRatio) || beyondInt64(w.WeekCartRatio) ||
                   beyondInt64(w.WordRank);
  if (hugeWhole && (parsed == simdjson::NUMBER_ERROR || parsed == simdjson::NUMBER_OUT_OF_RANGE)) return 0;
  if (parsed != simdjson::SUCCESS) std::abort();
  size_t i = 0;
  for (auto field : object) {
    if (i >= std::size(kKeys) || field.key != kKeys[i]) std::abort();
    ++i;
  }
  if (i != std::size(kKeys)) std::abort();
  int64_t yearCount = 0;
  if (object["yearCount"].get(yearCount) != simdjson::SUCCESS || yearCount != w.YearCount) std::abort();
  double rank = 0;
  if (object["wordRank"].get(rank) != simdjson::SUCCESS) std::abort();
  if (rank != w.WordRank) std::abort();
  return 0;
}
