// The brand and category dictionaries, read once from the shop's ERP
// database and keyed by cleaned name.
#pragma once

#include "pipeline/dictionaries.h"
#include "pipeline/mysql_pool.h"
#include "support/error.h"

namespace suggest {

// Opens a pool of its own on source, reads the live brands (both names of
// each, cleaned, to its id) into brandMap and the live categories into
// categoryMap, prints the two dumps, and closes the pool. A source that
// cannot be opened, a failed query or a row that cannot be read (a NULL, an
// id that is not an integer) is returned as the error and leaves both
// dictionaries untouched and unprinted; the caller stops the run on it.
Status loadErpDB(const MysqlDataSource& source, ReferenceDictionaries& dictionaries);

}  // namespace suggest
