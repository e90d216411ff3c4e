// GET /api/config (public store settings) and the owner's settings endpoint.

#include "store/routes/exchange.h"
#include "store/routes/routes.h"
#include "store/shop/releases.h"
#include "store/shop/settings.h"

namespace zuvo::store {

namespace {

constexpr auto configFreshFor = std::chrono::seconds(2);

Result<json> readConfig(Store& store) {
  TRY_ASSIGN(Settings settings, loadSettings(store));
  json answer = settings.toJson();
  TRY_ASSIGN(answer["launcher_info"], launcherInfo(store));
  return answer;
}

// Served by the threads that never wait on the database (see ConfigCopy): only the one
// request that reads it again can wait, and only while its copy is old.
Result<json> config(Exchange& exchange) {
  ConfigCopy& copy = exchange.store.config;
  uint64_t changes = 0;
  {
    std::lock_guard lock(copy.mutex);
    bool current = copy.answer && copy.readAtChange == copy.changes;
    if (current &&
        (copy.reading || std::chrono::steady_clock::now() - copy.readAt < configFreshFor))
      return *copy.answer;
    copy.reading = true;
    changes = copy.changes;
  }
  auto read = readConfig(exchange.store);
  std::lock_guard lock(copy.mutex);
  copy.reading = false;
  if (read) {
    copy.answer = *read;
    copy.readAt = std::chrono::steady_clock::now();
    copy.readAtChange = changes;
    return read;
  }
  if (copy.answer && read.error().status == 503) return *copy.answer;
  return read;
}

Result<json> adminSettings(Exchange& exchange) {
  TRY_STATUS(exchange.admin());
  TRY_ASSIGN(Settings settings, loadSettings(exchange.store));
  return json{{"settings", settings.toJson()}};
}

// Body: any of store_name, google (true/false), contact, promptpay_id, promptpay_name.
Result<json> saveSettings(Exchange& exchange) {
  TRY_STATUS(exchange.admin());
  TRY_ASSIGN(json body, exchange.body());
  // Check everything first, so that a bad member changes nothing.
  data::SettingValues changes;
  for (const auto& [key, value] : body.items()) {
    if (value.is_boolean()) {
      changes.emplace_back(key, value.get<bool>() ? "1" : "0");
    } else if (value.is_string()) {
      changes.emplace_back(key, value.get<std::string>());
    } else {
      return badRequest("ค่าของ " + key + " ไม่ถูกต้อง");
    }
  }
  for (auto& [key, value] : changes) {
    TRY_ASSIGN(value, checkSetting(key, value));
  }
  TRY_STATUS(exchange.store.data->settings.put(changes));
  exchange.store.config.changed();
  TRY_ASSIGN(Settings settings, loadSettings(exchange.store));
  return json{{"settings", settings.toJson()}};
}

}  // namespace

SettingsHandlers settingsHandlers() {
  return {config, adminSettings, saveSettings};
}

}  // namespace zuvo::store
