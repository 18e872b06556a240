#include "tools/sample-data/sample_rows.h"

#include <cmath>
#include <string_view>

#include "tools/sample-data/vocabulary.h"

namespace suggest::sample {

namespace {

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// Brand names as typed: as the shop writes them, shouted, or all lower case.
std::string typedBrand(const Brand& b, int64_t variant) {
  switch (variant % 3) {
    case 0: return std::string(b.enName);
    case 1: return upperAscii(b.enName);
    default: return lowerAscii(b.enName);
  }
}

std::string_view chineseBrand(const Brand& b) { return b.chName.empty() ? b.enName : b.chName; }

// Picks one digit of r in the mixed radix of the list sizes.
template <class List>
const auto& take(const List& list, int64_t& r) {
  const auto& item = list[size_t(r % int64_t(list.size()))];
  r /= int64_t(list.size());
  return item;
}

// A row of every kind the quality rules single out; the counts make the row
// pass unless its keyword is what drops it.
struct Special {
  const char* keyword;  // nullptr for NULL
  int64_t yearPv, yearClicks, yearCarts, weekPv, weekClicks, weekCarts;
};

constexpr Special kSpecials[] = {
    {"GUCCI  包包", 500, 120, 10, 12, 3, 1},
    {"運動鞋 女", 800, 200, 20, 20, 6, 1},
    {"  Nike   Air  Max  ", 3000, 700, 60, 60, 20, 2},
    {"包", 300, 90, 5, 6, 2, 0},
    {"a", 300, 90, 5, 6, 2, 0},
    {"超长的关键词超长的关键词超长的关键词超长的关键词超长的关键词", 300, 90, 5, 6, 2, 0},
    {"一二三四五六七八九十一二三四五六七八九十", 300, 90, 5, 6, 2, 0},
    {"1234567", 300, 90, 5, 6, 2, 0},
    {"123456", 300, 90, 5, 6, 2, 0},
    {"３３３", 300, 90, 5, 6, 2, 0},
    {"12345678a", 300, 90, 5, 6, 2, 0},
    {"零搜索的词", 0, 0, 0, 0, 0, 0},
    {"没有点击的词", 400, 0, 0, 8, 0, 0},
    {"http://shop.example/item", 300, 90, 5, 6, 2, 0},
    {"https://shop.example/item", 300, 90, 5, 6, 2, 0},
    {"dg 包包", 300, 90, 5, 6, 2, 0},
    {"D & G bag", 300, 90, 5, 6, 2, 0},
    {"d&g bag", 300, 90, 5, 6, 2, 0},
    {"Dolce&Gabbana 香水", 300, 90, 5, 6, 2, 0},
    {"dolce & gabbana 连衣裙", 300, 90, 5, 6, 2, 0},
    {"杜嘉班纳 墨镜", 300, 90, 5, 6, 2, 0},
    {"避孕套", 300, 90, 5, 6, 2, 0},
    {"情趣内衣", 300, 90, 5, 6, 2, 0},
    {"cucci bag", 300, 90, 5, 6, 2, 0},
    {"乒乓球拍", 300, 90, 5, 6, 2, 0},
    {"cuccl 包", 300, 90, 5, 6, 2, 0},
    {"gucii 包包", 300, 90, 5, 6, 2, 0},
    {"热门低点击", 1200, 100, 0, 3, 0, 0},
    {"热门高点击", 1200, 121, 0, 3, 0, 0},
    {"热门加购多", 1200, 10, 11, 3, 0, 0},
    {"本周热门词", 50, 1, 0, 6, 1, 0},
    {"冷门低点击", 4, 2, 0, 0, 0, 0},
    {"冷门高点击", 4, 3, 0, 0, 0, 0},
    {"冷门有加购", 50, 1, 1, 5, 0, 0},
    {"冷门无加购", 50, 1, 0, 5, 0, 0},
    {"赌博", 900, 300, 20, 20, 8, 1},
    {"代开发票", 900, 300, 20, 20, 8, 1},
    {"Hermes", 900, 300, 20, 20, 8, 1},  // a brand that is also sensitive
    {"Nike", 0, 0, 0, 0, 0, 0},          // a brand passes without searches
    {"女装", 0, 0, 0, 0, 0, 0},          // so does a category
    {"年货节", 0, 0, 0, 0, 0, 0},        // and a manual keyword
    {"Lumo  Bag", 2, 0, 0, 0, 0, 0},
    {nullptr, 300, 90, 5, 6, 2, 0},
    {"", 300, 90, 5, 6, 2, 0},
    {"    ", 300, 90, 5, 6, 2, 0},
};

constexpr const char* kDays[] = {"2026-12-18", "2026-12-19", "2026-12-20"};

}  // namespace

std::string keywordFor(int64_t k) {
  int64_t r = k / 10;
  std::string s;
  switch (k % 10) {
    case 0: {  // nike 包包
      const Brand& b = take(kBrands, r);
      s = typedBrand(b, r % 3);
      r /= 3;
      s += ' ';
      s += take(kProducts, r);
      break;
    }
    case 1: {  // 耐克运动鞋
      s = chineseBrand(take(kBrands, r));
      s += take(kProducts, r);
      break;
    }
    case 2: {  // 新款 连衣裙
      s = take(kModifiers, r);
      s += ' ';
      s += take(kProducts, r);
      break;
    }
    case 3: {  // Nike  新款 运动鞋 (two spaces)
      const Brand& b = take(kBrands, r);
      s = typedBrand(b, r % 3);
      r /= 3;
      s += "  ";
      s += take(kModifiers, r);
      s += ' ';
      s += take(kProducts, r);
      break;
    }
    case 4: {  // 錢包 女 (Traditional)
      s = take(kTraditionalProducts, r);
      s += ' ';
      s += take(kModifiers, r);
      break;
    }
    case 5: {  // Adidas Air Max
      const Brand& b = take(kBrands, r);
      s = typedBrand(b, r % 3);
      r /= 3;
      s += ' ';
      s += take(kEnglishNouns, r);
      break;
    }
    case 6: {  // 小米 手机 pro
      s = chineseBrand(take(kBrands, r));
      s += ' ';
      s += take(kProducts, r);
      s += ' ';
      s += take(kModifiers, r);
      break;
    }
    case 7: {  // 華為 耳機 (Traditional, after a brand)
      s = chineseBrand(take(kBrands, r));
      s += ' ';
      s += take(kTraditionalProducts, r);
      break;
    }
    case 8: {  // 红色 卫衣 xl 2026
      s = take(kModifiers, r);
      s += ' ';
      s += take(kProducts, r);
      s += ' ';
      s += take(kModifiers, r);
      break;
    }
    default: {  // Sony  earbuds pro
      const Brand& b = take(kBrands, r);
      s = typedBrand(b, r % 3);
      r /= 3;
      s += ' ';
      s += take(kEnglishNouns, r);
      s += "  ";
      s += take(kModifiers, r);
      break;
    }
  }
  // Past the combinations of the pattern, model numbers and sizes make more.
  if (r > 0) {
    s += ' ';
    s += std::to_string(r + 1);
  }
  return s;
}

SampleRowMaker::SampleRowMaker(const SampleOptions& options)
    : options_(options), state_(options.seed) {
  constexpr int64_t kSpecialCount = int64_t(std::size(kSpecials));
  specialStride_ = options_.rows > kSpecialCount * 2 ? options_.rows / (kSpecialCount + 1) : 0;
  for (const Special& s : kSpecials) {
    StatRow row;
    if (s.keyword != nullptr) row.keyword = s.keyword;
    row.yearPv = s.yearPv;
    row.yearClicks = s.yearClicks;
    row.yearCarts = s.yearCarts;
    row.weekPv = s.weekPv;
    row.weekClicks = s.weekClicks;
    row.weekCarts = s.weekCarts;
    row.pDay = kDays[2];
    specials_.push_back(std::move(row));
  }
}

// splitmix64: fast, and the same sequence on every machine.
uint64_t SampleRowMaker::random() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double SampleRowMaker::uniform() { return double(random() >> 11) * 0x1.0p-53; }

// Searches spread log-uniformly from 1 to about 20,000 a year; clicks and
// carts a varying share of them; the week about a fiftieth of the year.
void SampleRowMaker::fillCounts(StatRow& row) {
  const int64_t yearPv = int64_t(std::exp(uniform() * 9.9));
  const double clickShare = uniform() * 0.6;
  const int64_t yearClicks = uniform() < 0.03 ? 0 : int64_t(double(yearPv) * clickShare);
  const int64_t yearCarts = int64_t(double(yearClicks) * uniform() * 0.3);
  const int64_t weekPv = int64_t(double(yearPv) / 52.0 * uniform() * 2.0);
  const int64_t weekClicks = int64_t(double(weekPv) * clickShare * uniform() * 1.5);
  const int64_t weekCarts = int64_t(double(weekClicks) * uniform() * 0.3);
  row.yearPv = yearPv;
  row.yearClicks = yearClicks;
  row.yearCarts = yearCarts;
  row.weekPv = weekPv;
  row.weekClicks = weekClicks;
  row.weekCarts = weekCarts;
  // A small share of rows miss their weekly figures.
  if (random() % 1000 == 0) {
    row.weekPv.reset();
    row.weekClicks.reset();
    row.weekCarts.reset();
  }
}

std::string shortKeywordFor(int64_t k) {
  std::string s;
  for (int64_t v = k + 26 * 26; v > 0; v /= 26) s.insert(s.begin(), static_cast<char>('a' + v % 26));
  return s;
}

// An earlier keyword again, half the time typed differently (case, spaces),
// which still cleans to the same key.
std::string SampleRowMaker::repeatOf(int64_t keywordIndex) {
  std::string s = options_.shortKeywords ? shortKeywordFor(keywordIndex) : keywordFor(keywordIndex);
  switch (random() % 4) {
    case 0: return upperAscii(s);
    case 1: return " " + s + " ";
    default: return s;
  }
}

StatRow SampleRowMaker::next() {
  const int64_t id = nextId_++;
  const int64_t slot = specialStride_ > 0 ? id / specialStride_ : 0;
  if (specialStride_ > 0 && id % specialStride_ == 0 && slot >= 1 &&
      slot <= int64_t(specials_.size())) {
    StatRow row = specials_[size_t(slot - 1)];
    row.id = id;
    ++specialsMade_;
    return row;
  }
  StatRow row;
  row.id = id;
  if (uniqueMade_ > 0 && uniform() < options_.repeatShare) {
    row.keyword = repeatOf(int64_t(random() % uint64_t(uniqueMade_)));
    ++repeatsMade_;
  } else {
    const int64_t k = uniqueMade_++;
    row.keyword = options_.shortKeywords ? shortKeywordFor(k) : keywordFor(k);
  }
  fillCounts(row);
  row.pDay = kDays[random() % std::size(kDays)];
  return row;
}

}  // namespace suggest::sample
