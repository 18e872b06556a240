#include "dictionaries/erp_loader.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/console.h"
#include "text/keyword.h"

namespace suggest {
namespace {

// The two queries run one after the other.
constexpr int kErpConnections = 1;

using IdMap = std::unordered_map<std::string, int64_t>;

Result<int64_t> readId(const QueryRows& rows, size_t row, size_t column) {
  Result<std::optional<int64_t>> id = parseInt64Column(rows, row, column, /*allowNull=*/false);
  if (!id.ok()) return id.error();
  return **id;
}

// A text cell, named like the integer cells' errors when it is NULL.
Result<std::string_view> readText(const QueryRows& rows, size_t row, size_t column) {
  std::optional<std::string_view> cell = rows.cell(row, column);
  if (!cell) {
    return Error(fmt::format("column {} ({}): NULL where a text is required", column, rows.columnName(column)),
                 ErrorKind::kParse);
  }
  return *cell;
}

// A result must have the columns asked for; anything else is a server fault.
Status checkColumns(const QueryRows& rows, size_t expected, std::string_view query) {
  if (rows.columnCount() == expected) return Status::Ok();
  return Error(fmt::format("{}: {} columns where {} were asked for", query, rows.columnCount(), expected),
               ErrorKind::kDatabase);
}

Result<IdMap> readBrands(MysqlPool& pool) {
  Result<QueryRows> rows = pool.query(kBrandQuery);
  if (!rows.ok()) return rows.error();
  if (Status s = checkColumns(*rows, 3, kBrandQuery); !s.ok()) return s;
  IdMap brands;
  for (size_t row = 0; row < rows->rowCount(); ++row) {
    Result<int64_t> id = readId(*rows, row, 0);
    if (!id.ok()) return id.error();
    Result<std::string_view> enName = readText(*rows, row, 1);
    if (!enName.ok()) return enName.error();
    Result<std::string_view> chName = readText(*rows, row, 2);
    if (!chName.ok()) return chName.error();
    brands[cleanKeyword(*enName)] = *id;
    brands[cleanKeyword(*chName)] = *id;
  }
  return brands;
}

Result<IdMap> readCategories(MysqlPool& pool) {
  Result<QueryRows> rows = pool.query(kCategoryQuery);
  if (!rows.ok()) return rows.error();
  if (Status s = checkColumns(*rows, 2, kCategoryQuery); !s.ok()) return s;
  IdMap categories;
  for (size_t row = 0; row < rows->rowCount(); ++row) {
    Result<int64_t> id = readId(*rows, row, 0);
    if (!id.ok()) return id.error();
    Result<std::string_view> name = readText(*rows, row, 1);
    if (!name.ok()) return name.error();
    categories[cleanKeyword(*name)] = *id;
  }
  return categories;
}

}  // namespace

Status loadErpDB(const MysqlDataSource& source, ReferenceDictionaries& dictionaries) {
  Result<std::unique_ptr<MysqlPool>> pool = openMysqlPool(source, kErpConnections);
  if (!pool.ok()) return pool.error();
  Result<IdMap> brands = readBrands(**pool);
  if (!brands.ok()) return brands.error();
  Result<IdMap> categories = readCategories(**pool);
  if (!categories.ok()) return categories.error();

  // A later row under the same key replaces the earlier id, so keys already
  // present are overwritten as well.
  for (auto& [name, id] : *brands) dictionaries.brandMap[name] = id;
  for (auto& [name, id] : *categories) dictionaries.categoryMap[name] = id;
  writeStdout(dumpMap(dictionaries.brandMap) + "\n");
  writeStdout(dumpMap(dictionaries.categoryMap) + "\n");
  (*pool)->close();
  return Status::Ok();
}

}  // namespace suggest
