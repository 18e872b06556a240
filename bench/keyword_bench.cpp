// Per-keyword cost of the keyword pipeline on one core: normalisation, pinyin,
// enrichment with the filter, the document writer, the identity, and all of
// them in a row. Each benchmark iteration handles one keyword, so the Time
// column reads as nanoseconds per keyword.
//
// The keywords are generated here, deterministically: Simplified and
// Traditional Chinese phrases, brand names in mixed case with runs of spaces,
// model numbers, full-width text and a few very long keywords.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/dictionaries.h"
#include "pipeline/doc_id.h"
#include "pipeline/enrich.h"
#include "pipeline/filter.h"
#include "pipeline/word.h"
#include "pipeline/word_json.h"
#include "text/converter.h"
#include "text/keyword.h"
#include "text/pinyin.h"

namespace suggest {
namespace {

constexpr size_t kKeywordCount = 120000;

constexpr std::string_view kSimplified[] = {
    "连衣裙", "运动鞋", "手机壳", "女包", "双肩包", "牛仔裤", "羽绒服", "口红", "面膜",
    "蓝牙耳机", "机械键盘", "保温杯", "儿童玩具", "电动牙刷", "洗面奶", "防晒霜", "真丝围巾",
    "男士 衬衫", "夏季 新款", "显瘦", "高腰", "大码", "孕妇装", "乒乓球拍", "笔记本电脑",
    "充电宝", "数据线", "无线鼠标", "护肤品套装", "香水", "手表", "太阳镜", "帆布鞋"};
constexpr std::string_view kTraditional[] = {
    "連衣裙", "運動鞋", "手機殼", "雙肩包", "羽絨服", "藍牙耳機", "機械鍵盤", "保溫杯",
    "兒童玩具", "電動牙刷", "護膚品", "真絲圍巾", "夏季 新款", "筆記本電腦", "充電寶",
    "數據線", "無線滑鼠", "手錶", "太陽眼鏡", "帆布鞋", "錢包", "項鍊", "耳環", "長裙",
    "體重計", "衛生紙", "髮夾", "軟體", "臺灣 特產", "後背包"};
constexpr std::string_view kBrands[] = {
    "gucci", "nike", "adidas", "louis vuitton", "chanel", "iphone", "huawei", "xiaomi",
    "dolce&gabbana", "d & g", "dg", "prada", "coach", "michael kors", "uniqlo", "zara",
    "new balance", "converse", "the north face", "apple watch", "lumo", "dior", "hermes"};
constexpr std::string_view kModels[] = {"13 pro max", "2020", "128g", "x1", "air 2",
                                        "s21+", "500ml", "4k", "v2.0", "no.5"};
constexpr std::string_view kOddPieces[] = {
    "ＧＵＣＣＩ", "１２３４５", "Ｔ恤", "http://shop.example/item?id=7", "情趣", "避孕",
    "\xe2\x80\xa8", "a<b>&c", "\"quoted\"", "tab\there", "123456789", "ǘ"};

// Deterministic across platforms: the mt19937 sequence is fixed by the
// standard; the mappings below avoid the unspecified distributions.
class KeywordGenerator {
 public:
  std::string next() {
    std::string k;
    const uint32_t shape = pick(100);
    if (shape < 3) return longKeyword();
    const uint32_t pieces = 1 + pick(4);
    for (uint32_t i = 0; i < pieces; ++i) {
      if (i > 0) k.append(separator());
      k.append(piece());
    }
    if (pick(10) == 0) k.insert(0, "  ");
    if (pick(10) == 0) k.append(" ");
    return k;
  }

 private:
  uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  template <size_t N>
  std::string_view from(const std::string_view (&pool)[N]) {
    return pool[pick(N)];
  }

  std::string piece() {
    const uint32_t kind = pick(100);
    if (kind < 30) return std::string(from(kSimplified));
    if (kind < 55) return std::string(from(kTraditional));
    if (kind < 85) return mixedCase(from(kBrands));
    if (kind < 95) return std::string(from(kModels));
    return std::string(from(kOddPieces));
  }

  std::string mixedCase(std::string_view brand) {
    std::string out(brand);
    const uint32_t style = pick(4);
    for (size_t i = 0; i < out.size(); ++i) {
      char& c = out[i];
      if (c < 'a' || c > 'z') continue;
      if (style == 1 || (style == 2 && i == 0) || (style == 3 && pick(2) == 0)) c = char(c - 32);
    }
    return out;
  }

  std::string_view separator() {
    static constexpr std::string_view kSeparators[] = {" ", " ", " ", "  ", "   ", "", "\t", "\xe3\x80\x80"};
    return from(kSeparators);
  }

  std::string longKeyword() {
    std::string k;
    while (k.size() < 70 + pick(60)) {
      k.append(piece());
      k.push_back(' ');
    }
    return k;
  }

  std::mt19937 rng_{20200115u};
};

struct Counts {
  int32_t year, yearClicks, yearCarts, week, weekClicks, weekCarts;
};

struct Corpus {
  std::vector<std::string> raw;
  std::vector<std::string> cleaned;  // non-empty cleaned keywords
  std::vector<Counts> counts;        // one per cleaned keyword
  std::vector<Word> enriched;        // one per cleaned keyword
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

Counts randomCounts(std::mt19937& rng) {
  Counts c{};
  c.year = static_cast<int32_t>(rng() % 20000);
  c.yearClicks = c.year ? static_cast<int32_t>(rng() % (c.year + 1)) : 0;
  c.yearCarts = c.yearClicks ? static_cast<int32_t>(rng() % (c.yearClicks / 4 + 1)) : 0;
  c.week = static_cast<int32_t>(rng() % (c.year / 40 + 1));
  c.weekClicks = c.week ? static_cast<int32_t>(rng() % (c.week + 1)) : 0;
  c.weekCarts = c.weekClicks ? static_cast<int32_t>(rng() % (c.weekClicks / 3 + 1)) : 0;
  return c;
}

Word newWord(const std::string& keyword, const Counts& c) {
  Word w;
  w.Keyword = keyword;
  w.KeywordVersion = "2020-01-15";
  w.YearCount = c.year;
  w.YearClickCount = c.yearClicks;
  w.YearCartCount = c.yearCarts;
  w.WeekCount = c.week;
  w.WeekClickCount = c.weekClicks;
  w.WeekCartCount = c.weekCarts;
  return w;
}

// Dictionaries of the size a shop has, built from the same pools so that a
// share of the lookups hits.
void fillDictionaries() {
  ReferenceDictionaries& d = referenceDictionaries();
  int64_t id = 1;
  for (std::string_view b : kBrands) d.brandMap.emplace(cleanKeyword(b), id++);
  for (std::string_view s : kSimplified) d.categoryMap.emplace(cleanKeyword(s), id++);
  for (int i = 0; i < 5000; ++i) {
    d.brandMap.emplace("brand " + std::to_string(i), id++);
    d.categoryMap.emplace("category " + std::to_string(i), id++);
    d.manualMap.emplace("manual " + std::to_string(i), i % 50 - 5);
    d.sensitiveMap.insert("sensitive " + std::to_string(i));
  }
  d.manualMap.emplace(cleanKeyword("连衣裙 gucci"), 4);
  d.sensitiveMap.insert(cleanKeyword("情趣"));
  d.buildFlagsIndex();  // as the driver does once the loaders are done
}


// The document writer's double form as first written, on std::to_chars:
// the reference that the fast writer is compared with before the figures
// are taken.
std::string referenceJsonDouble(double value) {
  std::string out;
  if (value == 0) {
    if (std::signbit(value)) out.push_back('-');
    out.push_back('0');
    return out;
  }
  char sci[32];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  (void)ec;
  const size_t len = static_cast<size_t>(end - sci);
  const double magnitude = std::fabs(value);
  if (magnitude < 1e-6 || magnitude >= 1e21) {
    if (sci[len - 4] == 'e' && sci[len - 3] == '-' && sci[len - 2] == '0') {
      out.append(sci, len - 2);
      out.push_back(sci[len - 1]);
    } else {
      out.append(sci, len);
    }
    return out;
  }
  const char* p = sci;
  if (*p == '-') out.push_back(*p++);
  const char* e = static_cast<const char*>(std::memchr(p, 'e', static_cast<size_t>(end - p)));
  char digits[20];
  size_t count = 0;
  for (const char* q = p; q < e; ++q) {
    if (*q != '.') digits[count++] = *q;
  }
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  if (exponent < 0) {
    out.append("0.", 2);
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits, count);
  } else if (static_cast<size_t>(exponent) + 1 >= count) {
    out.append(digits, count);
    out.append(static_cast<size_t>(exponent) + 1 - count, '0');
  } else {
    out.append(digits, static_cast<size_t>(exponent) + 1);
    out.push_back('.');
    out.append(digits + exponent + 1, count - static_cast<size_t>(exponent) - 1);
  }
  return out;
}

// Compares appendJsonDouble with the reference on doubles of every kind:
// random bit patterns, ratios of counts, ranks and the borders of the two
// forms. Returns the number of differences, printing the first few.
size_t compareDoubleForms(size_t randomCount) {
  std::vector<double> values = {1e-6, 1e-7, 9.999999999999999e-7, 1e21, 9.99999999999999e20,
                                1e20, 1e-5, 0.1, 1.0 / 3, 25000, 5e-324, 1.7976931348623157e308,
                                2.2250738585072014e-308, 123456789012345680000.0, 0.5, 100};
  std::mt19937_64 rng(99);
  for (size_t i = 0; i < randomCount; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
    const int32_t a = static_cast<int32_t>(rng() % 100000), b = static_cast<int32_t>(rng() % 100000 + 1);
    values.push_back(double(a) / double(b) * double(1 + rng() % 3));
    values.push_back(10000 + double(rng() % 100000000) / 997.0);
    values.push_back(std::ldexp(double(rng() % (uint64_t(1) << 53)), int(rng() % 200) - 150));
  }
  size_t differences = 0;
  for (double v : values) {
    for (double x : {v, -v}) {
      std::string fast;
      appendJsonDouble(x, fast);
      const std::string reference = referenceJsonDouble(x);
      if (fast != reference && ++differences <= 5) {
        std::fprintf(stderr, "keyword_bench: %.17g written %s, reference %s\n", x, fast.c_str(),
                     reference.c_str());
      }
    }
  }
  return differences;
}

bool buildCorpus() {
  auto converter = Converter::build(SUGGEST_CONVERSION_DATA_DIR, "t2s");
  if (!converter.ok()) {
    std::fprintf(stderr, "keyword_bench: %s\n", converter.error().text().c_str());
    return false;
  }
  installT2s(std::move(converter.value()));
  fillDictionaries();

  Corpus& c = corpus();
  KeywordGenerator gen;
  std::mt19937 rng(7);
  c.raw.reserve(kKeywordCount);
  for (size_t i = 0; i < kKeywordCount; ++i) c.raw.push_back(gen.next());
  for (const std::string& k : c.raw) {
    std::string cleaned = cleanKeyword(k);
    if (cleaned.empty()) continue;
    c.counts.push_back(randomCounts(rng));
    Word w = newWord(cleaned, c.counts.back());
    processWord(w);
    c.enriched.push_back(std::move(w));
    c.cleaned.push_back(std::move(cleaned));
  }
  size_t bytes = 0;
  for (const std::string& k : c.raw) bytes += k.size();
  std::printf("keywords: %zu generated, %zu non-empty after cleaning, %.1f bytes on average\n",
              c.raw.size(), c.cleaned.size(), double(bytes) / double(c.raw.size()));
  return true;
}

// Writes every step's output for the whole corpus, one keyword a line, so
// that two builds can be compared byte for byte (KEYWORD_BENCH_DUMP=file).
bool dumpOutputs(const char* path) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  // The corpus, then random texts built from pieces that the writers treat
  // apart: stray and truncated bytes, capitals, white space of every width,
  // escapes, and characters that convert, lower-case or have readings.
  std::vector<std::string> texts = corpus().raw;
  static constexpr std::string_view kPieces[] = {
      "\xff", "\xe4\xb8", "\xc0\xaf", "\xed\xa0\x80", "\x80", "\xf0\x9f\x91\x9c", "\xef\xbf\xbd",
      "A", "z", "\xc4\xb0", "\xce\xa3", "\xd0\x96", "\xef\xbc\xa7", "\xc8\xba", "\xe2\x84\xaa",
      " ", "\t", "\n", "\xc2\x85", "\xc2\xa0", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe3\x80\x80",
      "\xe2\x80\x8b", "\xef\xbb\xbf", "\"", "\\", "<", "&", std::string_view("\0", 1), "\x1f",
      "\xe9\x9b\xbb", "\xe8\xa6\x96", "\xe5\x8c\x85", "\xe5\x97\xaf", "\xe3\x80\x87", "\xf0\xa0\x80\x80",
      "1", "x", "gucci", "\xe9\x80\xa3\xe8\xa1\xa3\xe8\xa3\x99"};
  std::mt19937 pieces(5);
  for (int i = 0; i < 50000; ++i) {
    std::string t;
    for (uint32_t k = pieces() % 12; k > 0; --k) t += kPieces[pieces() % std::size(kPieces)];
    texts.push_back(std::move(t));
  }
  std::mt19937 rng(11);
  std::string line;
  for (const std::string& raw : texts) {
    line.clear();
    appendJsonString(raw, line);
    line += '\t';
    appendJsonString(convertToPinyin(raw), line);
    line += '\t';
    const std::string key = cleanKeyword(raw);
    line += key;
    line += '\t';
    line += convertToPinyin(key);
    if (!key.empty()) {
      Word w = newWord(key, randomCounts(rng));
      processWord(w);
      line += isFilterWord(w) ? "\tdropped\t" : "\tpassed\t";
      line += documentId(key);
      line += '\t';
      if (!appendWordJson(w, line).ok()) line += "no document";
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), f);
  }
  return std::fclose(f) == 0;
}

// Cycles through a corpus, one element per call.
template <typename T>
class Cycle {
 public:
  explicit Cycle(const std::vector<T>& items) : items_(items) {}
  const T& next() {
    const T& item = items_[i_];
    if (++i_ == items_.size()) i_ = 0;
    return item;
  }

 private:
  const std::vector<T>& items_;
  size_t i_ = 0;
};

void BM_CleanKeyword(benchmark::State& state) {
  Cycle<std::string> raw(corpus().raw);
  for (auto _ : state) benchmark::DoNotOptimize(cleanKeyword(raw.next()));
}
BENCHMARK(BM_CleanKeyword);

void BM_ConvertToPinyin(benchmark::State& state) {
  Cycle<std::string> cleaned(corpus().cleaned);
  for (auto _ : state) benchmark::DoNotOptimize(convertToPinyin(cleaned.next()));
}
BENCHMARK(BM_ConvertToPinyin);

void BM_ProcessWordAndFilter(benchmark::State& state) {
  const Corpus& c = corpus();
  size_t i = 0, passed = 0;
  for (auto _ : state) {
    Word w = newWord(c.cleaned[i], c.counts[i]);
    processWord(w);
    passed += !isFilterWord(w);
    benchmark::DoNotOptimize(w);
    if (++i == c.cleaned.size()) i = 0;
  }
  state.counters["passed"] = benchmark::Counter(double(passed) / double(state.iterations()));
}
BENCHMARK(BM_ProcessWordAndFilter);

void BM_AppendWordJson(benchmark::State& state) {
  Cycle<Word> words(corpus().enriched);
  std::string out;
  size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(appendWordJson(words.next(), out));
    bytes += out.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_AppendWordJson);

void BM_DocumentId(benchmark::State& state) {
  Cycle<std::string> cleaned(corpus().cleaned);
  for (auto _ : state) benchmark::DoNotOptimize(documentId(cleaned.next()));
}
BENCHMARK(BM_DocumentId);

void BM_KeywordDigest(benchmark::State& state) {
  Cycle<std::string> cleaned(corpus().cleaned);
  for (auto _ : state) benchmark::DoNotOptimize(keywordDigest(cleaned.next()));
}
BENCHMARK(BM_KeywordDigest);

// Everything one row goes through, from the raw keyword to the document.
void BM_AllStages(benchmark::State& state) {
  const Corpus& c = corpus();
  std::mt19937 rng(7);
  std::vector<Counts> counts;
  for (size_t i = 0; i < c.raw.size(); ++i) counts.push_back(randomCounts(rng));
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    std::string key = cleanKeyword(c.raw[i]);
    if (!key.empty()) {
      Word w = newWord(key, counts[i]);
      processWord(w);
      if (!isFilterWord(w)) {
        benchmark::DoNotOptimize(documentId(w.Keyword));
        out.clear();
        benchmark::DoNotOptimize(appendWordJson(w, out));
      }
    }
    if (++i == c.raw.size()) i = 0;
  }
}
BENCHMARK(BM_AllStages);

// The same steps as the chunk worker runs them: buffers kept from row to
// row, one digest serving as the map key and, in hex, as the document id.
void BM_AllStagesAsTheChunkWorker(benchmark::State& state) {
  const Corpus& c = corpus();
  std::mt19937 rng(7);
  std::vector<Counts> counts;
  for (size_t i = 0; i < c.raw.size(); ++i) counts.push_back(randomCounts(rng));
  std::string key, id, out;
  Word w;
  const Word fresh;
  size_t i = 0;
  for (auto _ : state) {
    cleanKeywordInto(c.raw[i], key);
    if (!key.empty()) {
      const KeywordDigest digest = keywordDigest(key);
      // Everything but the keyword and the strings' buffers starts afresh,
      // as in the worker.
      w.Keyword.swap(key);
      std::string keyword = std::move(w.Keyword);
      w = fresh;
      w.Keyword = std::move(keyword);
      w.KeywordVersion.assign("2020-01-15");
      w.YearCount = counts[i].year;
      w.YearClickCount = counts[i].yearClicks;
      w.YearCartCount = counts[i].yearCarts;
      w.WeekCount = counts[i].week;
      w.WeekClickCount = counts[i].weekClicks;
      w.WeekCartCount = counts[i].weekCarts;
      // The filter first: a dropped record gets no pinyin form and no rank.
      addRatiosAndFlags(w, digest);
      if (!isFilterWord(w)) {
        addPinyinAndRank(w);
        digestHexInto(digest, id);
        benchmark::DoNotOptimize(id.data());
        out.clear();
        benchmark::DoNotOptimize(appendWordJson(w, out));
      }
      w.Keyword.swap(key);
    }
    if (++i == c.raw.size()) i = 0;
  }
}
BENCHMARK(BM_AllStagesAsTheChunkWorker);

}  // namespace
}  // namespace suggest

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (const size_t differences = suggest::compareDoubleForms(200000); differences != 0) {
    std::fprintf(stderr, "keyword_bench: %zu doubles differ from the reference form\n", differences);
    return 1;
  }
  if (!suggest::buildCorpus()) return 1;
  if (const char* dump = std::getenv("KEYWORD_BENCH_DUMP")) return suggest::dumpOutputs(dump) ? 0 : 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
