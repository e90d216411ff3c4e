#pragma once
// The store's tables, made when missing at start; called once, before any request thread.

#include "store/data/database.h"

namespace zuvo::store::data {

Result<void> createSchema(Database& database);

}  // namespace zuvo::store::data
