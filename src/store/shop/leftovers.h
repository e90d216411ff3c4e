#pragma once
// Files that a killed store leaves behind: temporary files of durable writes, archives whose
// finish never reached its row, slips and pictures whose row was never written, and part
// folders of uploads that are gone. Removed at start, before any request can make new ones.

#include "store/store.h"

namespace zuvo::store {

// Gives the number of files and folders removed.
Result<int> removeLeftovers(Store& store);

}  // namespace zuvo::store
