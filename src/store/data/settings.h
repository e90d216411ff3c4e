#pragma once
// The settings table: the store's own settings as keys and values. Safe from any thread.

#include <string>
#include <utility>
#include <vector>

#include "store/data/database.h"

namespace zuvo::store::data {

using SettingValues = std::vector<std::pair<std::string, std::string>>;

class SettingsRepository {
 public:
  explicit SettingsRepository(Database& database) : database_(database) {}

  Result<SettingValues> all();
  Result<bool> any();
  // Stores the values, replacing those of the same keys, in one transaction.
  Result<void> put(const SettingValues& values);

 private:
  Database& database_;
};

}  // namespace zuvo::store::data
