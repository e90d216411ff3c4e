// GET /api/config (public store settings) and the owner's settings endpoint.

#include "store/routes/exchange.h"
#include "store/routes/routes.h"
#include "store/shop/releases.h"
#include "store/shop/settings.h"

namespace zuvo::store {

namespace {

Result<json> config(Exchange& exchange) {
  TRY_ASSIGN(Settings settings, loadSettings(exchange.store));
  json answer = settings.toJson();
  TRY_ASSIGN(answer["launcher_info"], launcherInfo(exchange.store));
  return answer;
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
  TRY_ASSIGN(Settings settings, loadSettings(exchange.store));
  return json{{"settings", settings.toJson()}};
}

}  // namespace

SettingsHandlers settingsHandlers() {
  return {config, adminSettings, saveSettings};
}

}  // namespace zuvo::store
