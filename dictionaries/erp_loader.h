// The brand and category dictionaries, read once from the shop's ERP
// database and keyed by cleaned name.
#pragma once

#include <string_view>

#include "pipeline/dictionaries.h"
#include "pipeline/mysql_pool.h"
#include "support/error.h"

namespace suggest {

// The two queries, as the loader sends them (the preflight check runs them
// with "limit 0").
inline constexpr std::string_view kBrandQuery =
    "select id,en_name,ch_name from tavroErpDB.t_product_brand where is_del = 0 and enabled = 1";
inline constexpr std::string_view kCategoryQuery =
    "select id,name from tavroErpDB.t_product_category where is_del = 0 and enabled = 1";

// Opens a pool of its own on source, reads the live brands (both names of
// each, cleaned, to its id) into brandMap and the live categories into
// categoryMap, prints the two dumps, and closes the pool. A source that
// cannot be opened, a failed query or a row that cannot be read (a NULL, an
// id that is not an integer) is returned as the error and leaves both
// dictionaries untouched and unprinted; the caller stops the run on it.
Status loadErpDB(const MysqlDataSource& source, ReferenceDictionaries& dictionaries);

}  // namespace suggest
