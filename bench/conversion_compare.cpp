// Our t2s converter against OpenCC's own library on the same keywords: time
// per keyword for each, their ratio, and how many outputs differ (OpenCC's
// installed data may be of another release than the project's).
//
//   conversion_compare [OpenCC config, default /usr/share/opencc/t2s.json]

#include <opencc.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "text/converter.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keywords as the shop's search box sees them: Traditional and Simplified
// phrases, brand names, model numbers, runs of spaces.
std::vector<std::string> makeKeywords(size_t count) {
  static const char* kPieces[] = {
      "連衣裙", "運動鞋", "手機殼", "雙肩包", "羽絨服", "藍牙耳機", "機械鍵盤", "保溫杯", "兒童玩具",
      "電動牙刷", "護膚品", "真絲圍巾", "筆記本電腦", "充電寶", "數據線", "手錶", "太陽眼鏡", "髮夾",
      "連衣裙", "运动鞋", "手机壳", "女包", "牛仔裤", "口红", "面膜", "蓝牙耳机", "保温杯", "香水",
      "GUCCI", "Nike", "adidas", "Louis Vuitton", "iPhone", "Huawei", "Dolce&Gabbana", "New Balance",
      "13 pro max", "128G", "air 2", "500ml", "夏季 新款", "臺灣 特產", "後背包", "長裙"};
  constexpr size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];
  static const char* kSeparators[] = {" ", "", "  ", "\xe3\x80\x80"};
  std::mt19937 rng(20201220u);
  std::vector<std::string> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string k;
    const unsigned pieces = 1 + rng() % 4;
    for (unsigned p = 0; p < pieces; ++p) {
      if (p) k += kSeparators[rng() % 4];
      k += kPieces[rng() % kPieceCount];
    }
    out.push_back(std::move(k));
  }
  return out;
}

template <typename Convert>
double bestNanosPerKeyword(const std::vector<std::string>& keywords, Convert convert) {
  double best = 1e18;
  for (int pass = 0; pass < 5; ++pass) {
    const auto start = Clock::now();
    size_t sink = 0;
    for (const std::string& k : keywords) sink += convert(k);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    if (sink == 0) std::printf(" ");
    best = std::min(best, ns / double(keywords.size()));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const char* openccConfig = argc > 1 ? argv[1] : "/usr/share/opencc/t2s.json";
  auto ours = suggest::Converter::build(SUGGEST_CONVERSION_DATA_DIR, "t2s");
  if (!ours.ok()) {
    std::fprintf(stderr, "conversion_compare: %s\n", ours.error().text().c_str());
    return 1;
  }
  opencc_t theirs = opencc_open(openccConfig);
  if (theirs == reinterpret_cast<opencc_t>(-1)) {
    std::fprintf(stderr, "conversion_compare: OpenCC: %s\n", opencc_error());
    return 1;
  }
  const std::vector<std::string> keywords = makeKeywords(100000);

  size_t differing = 0;
  for (const std::string& k : keywords) {
    auto mine = ours.value()->convert(k);
    char* other = opencc_convert_utf8(theirs, k.data(), k.size());
    if (!mine.ok() || other == nullptr || mine.value() != other) ++differing;
    opencc_convert_utf8_free(other);
  }

  const double oursNs = bestNanosPerKeyword(keywords, [&](const std::string& k) {
    auto r = ours.value()->convert(k);
    return r.ok() ? r.value().size() : 0;
  });
  const double theirsNs = bestNanosPerKeyword(keywords, [&](const std::string& k) {
    char* r = opencc_convert_utf8(theirs, k.data(), k.size());
    const size_t n = r ? std::char_traits<char>::length(r) : 0;
    opencc_convert_utf8_free(r);
    return n;
  });
  opencc_close(theirs);

  std::printf("t2s conversion of %zu keywords, one core, best of 5 passes\n", keywords.size());
  std::printf("  ours      %8.1f ns per keyword\n", oursNs);
  std::printf("  OpenCC    %8.1f ns per keyword (%s)\n", theirsNs, openccConfig);
  std::printf("  ratio     %8.2f (OpenCC time / ours)\n", theirsNs / oursNs);
  std::printf("  outputs that differ: %zu\n", differing);
  return 0;
}
