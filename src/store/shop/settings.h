#pragma once
// The store's own settings (name, Google sign-in switch, contact, PromptPay account), kept in
// the database.

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "store/store.h"

namespace zuvo::store {

struct Settings {
  std::string storeName = "Zuvo";
  bool google = true;
  std::string contact;
  std::string promptpayId;
  std::string promptpayName;

  nlohmann::json toJson() const;
};

Result<Settings> loadSettings(Store& store);
// Checks one setting by its key (store_name, google, contact, promptpay_id, promptpay_name);
// gives the value as stored, or a 400 with the reason for a bad key or value.
Result<std::string> checkSetting(const std::string& key, const std::string& value);
// Checks and stores one setting.
Result<void> saveSetting(Store& store, const std::string& key, const std::string& value);
Result<bool> hasAnySetting(Store& store);

}  // namespace zuvo::store
