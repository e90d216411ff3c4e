#pragma once
// The demo store: settings, games and apps with pictures drawn here, and a small Windows
// build for each, seeded into an empty store.

#include "store/store.h"

namespace zuvo::store {

Result<void> seedDemoIfEmpty(Store& store);

}  // namespace zuvo::store
