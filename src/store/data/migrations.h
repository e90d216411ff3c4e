#pragma once
// The store's tables as numbered migrations, run at start inside one transaction so that
// processes starting together apply each exactly once; gives the version reached. Old
// data folders are brought forward in place, never remade.

#include "store/data/database.h"

namespace zuvo::store::data {

Result<int> migrate(Database& database);

}  // namespace zuvo::store::data
