/*
 * Reads and writes the key-value settings table; put upserts every pair inside one transaction so
 * a batch is committed together.
 */
#include "store/data/settings.h"

#include "store/data/transaction.h"

namespace zuvo::store::data {

Result<SettingValues> SettingsRepository::all() {
  // There is no ORDER BY, so the pairs come back in whatever order the database yields.
  TRY_ASSIGN(auto rows, database_.query("SELECT key, value FROM settings"));
  SettingValues values;
  for (const Row& row : rows) values.emplace_back(row.text(0), row.text(1));
  return values;
}

Result<bool> SettingsRepository::any() {
  TRY_ASSIGN(auto row, database_.queryOne("SELECT 1 FROM settings LIMIT 1"));
  return row.has_value();
}

Result<void> SettingsRepository::put(const SettingValues& values) {
  TRY_ASSIGN(auto transaction, Transaction::begin(database_));
  // A key given twice in values is written twice, and the later value is the one kept.
  for (const auto& [key, value] : values) {
    TRY_STATUS(
        database_.run("INSERT INTO settings (key, value) VALUES (?, ?) "
                      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                      {key, value}));
  }
  return transaction.commit();
}

}  // namespace zuvo::store::data
