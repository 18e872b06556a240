// suggest-sample-data: writes a sample of the keyword statistics table, the
// ERP brand and category tables (tab-separated, for LOAD DATA), the manual
// weight and sensitive word folders, and load.sql that creates and loads the
// tables.
//
//   suggest-sample-data --out DIR [--rows N] [--repeat-share F] [--seed S]
//                       [--keywords mixed|short] [--warehouse-db NAME] [--erp-db NAME]

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "tools/sample-data/sample_rows.h"
#include "tools/sample-data/tsv_file.h"
#include "tools/sample-data/vocabulary.h"

namespace fs = std::filesystem;
using namespace suggest::sample;

namespace {

constexpr std::string_view kStatTable = "app_search_keyword_year_week_p_day";

struct Options {
  SampleOptions sample;
  fs::path out;
  std::string warehouseDb = "tavroDataWarehouse";
  std::string erpDb = "tavroErpDB";
};

int usage(const char* why) {
  std::fprintf(stderr,
               "suggest-sample-data: %s\n"
               "usage: suggest-sample-data --out DIR [--rows N] [--repeat-share F] [--seed S]\n"
               "                           [--keywords mixed|short] [--warehouse-db NAME] [--erp-db NAME]\n",
               why);
  return 2;
}

template <class T>
bool parseNumber(std::string_view text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool isPlainName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A path inside a single-quoted SQL string.
std::string sqlQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

bool writeStatistics(const Options& o, const fs::path& file) {
  SampleRowMaker maker(o.sample);
  TsvFile tsv;
  if (!tsv.open(file.string())) return false;
  auto count = [&](const std::optional<int64_t>& v) { v ? tsv.integer(*v) : tsv.null(); };
  while (!maker.done()) {
    StatRow row = maker.next();
    tsv.integer(row.id);
    row.keyword ? tsv.text(*row.keyword) : tsv.null();
    count(row.yearPv);
    count(row.yearClicks);
    count(row.yearCarts);
    count(row.weekPv);
    count(row.weekClicks);
    count(row.weekCarts);
    tsv.text(row.pDay);
    tsv.endRow();
  }
  if (!tsv.close()) return false;
  std::printf("%s: %lld rows, %lld new keywords, %lld repeats, %lld special rows\n",
              file.filename().c_str(), (long long)o.sample.rows, (long long)maker.newKeywords(),
              (long long)maker.repeatedKeywords(), (long long)maker.specialRows());
  return true;
}

bool writeBrands(const fs::path& file) {
  TsvFile tsv;
  if (!tsv.open(file.string())) return false;
  int64_t id = 1001;
  for (const Brand& b : kBrands) {
    tsv.integer(id++);
    tsv.text(b.enName);
    tsv.text(b.chName);
    tsv.integer(0);
    tsv.integer(1);
    tsv.endRow();
  }
  // Rows the loader must leave out: deleted, and disabled.
  const std::pair<const char*, std::pair<int, int>> hidden[] = {{"Retired Brand", {1, 1}},
                                                                {"Paused Brand", {0, 0}}};
  for (const auto& [name, flags] : hidden) {
    tsv.integer(id++);
    tsv.text(name);
    tsv.text("");
    tsv.integer(flags.first);
    tsv.integer(flags.second);
    tsv.endRow();
  }
  return tsv.close();
}

bool writeCategories(const fs::path& file) {
  TsvFile tsv;
  if (!tsv.open(file.string())) return false;
  int64_t id = 201;
  for (std::string_view name : kCategories) {
    tsv.integer(id++);
    tsv.text(name);
    tsv.integer(0);
    tsv.integer(1);
    tsv.endRow();
  }
  tsv.integer(id++);
  tsv.text("停用类目");
  tsv.integer(1);
  tsv.integer(0);
  tsv.endRow();
  return tsv.close();
}

bool writeText(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  out.close();
  return bool(out);
}

bool writeCorpora(const fs::path& out) {
  std::error_code ec;
  fs::create_directories(out / "manual", ec);
  fs::create_directories(out / "sensitive", ec);
  if (ec) return false;
  return writeText(out / "manual" / "campaigns.txt",
                   "年货节|50\n双十一|100\n618大促|80|summer\nLUMO  Bag|5\n") &&
         writeText(out / "manual" / "editors.txt",
                   "新款连衣裙|3\r\n小众香水|\\N\n限量版 球鞋|-2\n") &&
         writeText(out / "sensitive" / "words.txt", "赌博\n代开发票\nHermes\n枪支\n");
}

bool writeLoadScript(const Options& o, const fs::path& dir) {
  const std::string stats = sqlQuoted((dir / (std::string(kStatTable) + ".tsv")).string());
  const std::string brands = sqlQuoted((dir / "t_product_brand.tsv").string());
  const std::string categories = sqlQuoted((dir / "t_product_category.tsv").string());
  const std::string load = " CHARACTER SET utf8mb4 FIELDS TERMINATED BY '\\t' ESCAPED BY '\\\\'"
                           " LINES TERMINATED BY '\\n';\n";
  std::string sql;
  sql += "SET unique_checks = 0;\n";
  sql += "USE " + o.warehouseDb + ";\n";
  sql += "DROP TABLE IF EXISTS " + std::string(kStatTable) + ";\n";
  sql += "CREATE TABLE " + std::string(kStatTable) +
         " (id bigint NOT NULL PRIMARY KEY, keyword varchar(512) NULL, year_pv bigint NULL,"
         " year_product_click_count bigint NULL, year_add_cart_count bigint NULL,"
         " week_pv bigint NULL, week_product_click_count bigint NULL,"
         " week_add_cart_count bigint NULL, p_day varchar(16) NULL)"
         " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n";
  sql += "LOAD DATA LOCAL INFILE " + stats + " INTO TABLE " + std::string(kStatTable) + load;
  sql += "USE " + o.erpDb + ";\n";
  sql += "DROP TABLE IF EXISTS t_product_brand;\n";
  sql += "CREATE TABLE t_product_brand (id bigint NOT NULL PRIMARY KEY, en_name varchar(128) NOT NULL,"
         " ch_name varchar(128) NOT NULL, is_del int NOT NULL, enabled int NOT NULL)"
         " DEFAULT CHARSET=utf8mb4;\n";
  sql += "LOAD DATA LOCAL INFILE " + brands + " INTO TABLE t_product_brand" + load;
  sql += "DROP TABLE IF EXISTS t_product_category;\n";
  sql += "CREATE TABLE t_product_category (id bigint NOT NULL PRIMARY KEY, name varchar(128) NOT NULL,"
         " is_del int NOT NULL, enabled int NOT NULL) DEFAULT CHARSET=utf8mb4;\n";
  sql += "LOAD DATA LOCAL INFILE " + categories + " INTO TABLE t_product_category" + load;
  return writeText(dir / "load.sql", sql);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage("every option takes a value");
    std::string_view value = argv[++i];
    bool ok = true;
    if (arg == "--out") {
      o.out = std::string(value);
    } else if (arg == "--rows") {
      ok = parseNumber(value, o.sample.rows) && o.sample.rows >= 0;
    } else if (arg == "--repeat-share") {
      ok = parseNumber(value, o.sample.repeatShare) && o.sample.repeatShare >= 0 &&
           o.sample.repeatShare < 1;
    } else if (arg == "--keywords") {
      ok = value == "mixed" || value == "short";
      o.sample.shortKeywords = value == "short";
    } else if (arg == "--seed") {
      ok = parseNumber(value, o.sample.seed);
    } else if (arg == "--warehouse-db") {
      o.warehouseDb = std::string(value);
      ok = isPlainName(value);
    } else if (arg == "--erp-db") {
      o.erpDb = std::string(value);
      ok = isPlainName(value);
    } else {
      return usage("unknown option");
    }
    if (!ok) return usage("bad option value");
  }
  if (o.out.empty()) return usage("--out is required");

  std::error_code ec;
  fs::create_directories(o.out, ec);
  const fs::path dir = fs::absolute(o.out, ec);
  if (ec) return usage("cannot create the output folder");

  bool ok = writeStatistics(o, dir / (std::string(kStatTable) + ".tsv")) &&
            writeBrands(dir / "t_product_brand.tsv") &&
            writeCategories(dir / "t_product_category.tsv") && writeCorpora(dir) &&
            writeLoadScript(o, dir);
  if (!ok) {
    std::fprintf(stderr, "suggest-sample-data: writing %s failed: %s\n", dir.c_str(),
                 std::strerror(errno));
    return 1;
  }
  return 0;
}
