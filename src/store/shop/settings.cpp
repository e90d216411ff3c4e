/*
 * Validates and normalises single store settings, writes them to the settings table, and reads
 * them all back into a Settings value. checkSetting is the one gate: saveSetting stores only what
 * it returns. loadSettings copies stored values back without checking them again.
 */
#include "store/shop/settings.h"

#include "store/shop/text.h"

namespace zuvo::store {

namespace {

// The PromptPay id as stored: digits only; a mobile number (10 digits from 0), a national
// or tax id (13) or an e-wallet id (15). Empty means not set.
std::optional<std::string> normalisePromptpay(const std::string& value) {
  std::string digits;
  // Dashes and spaces are dropped and any other non-digit refuses the value, so "081-234-5678"
  // becomes "0812345678".
  for (char c : value) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (c != '-' && c != ' ') {
      return std::nullopt;
    }
  }
  // An empty result is accepted and clears the id.
  if (digits.empty()) return digits;
  if (digits.size() == 10 && digits[0] == '0') return digits;
  if (digits.size() == 13 || digits.size() == 15) return digits;
  return std::nullopt;
}

bool textWithin(const std::string& value, int64_t most) {
  int64_t length = utf8Length(value);
  return length >= 0 && length <= most && isCleanText(value, false);
}

}  // namespace

nlohmann::json Settings::toJson() const {
  return {{"store_name", storeName},
          {"google", google},
          {"contact", contact},
          {"promptpay_id", promptpayId},
          {"promptpay_name", promptpayName}};
}

Result<Settings> loadSettings(Store& store) {
  TRY_ASSIGN(auto values, store.data->settings.all());
  Settings settings;
  // Unknown keys are ignored, and fields with no row keep the struct's defaults.
  for (const auto& [key, value] : values) {
    if (key == "store_name") settings.storeName = value;
    // A stored google value turns the switch on only when it is "1"; with no row the default true
    // stays.
    if (key == "google") settings.google = value == "1";
    if (key == "contact") settings.contact = value;
    if (key == "promptpay_id") settings.promptpayId = value;
    if (key == "promptpay_name") settings.promptpayName = value;
  }
  return settings;
}

Result<std::string> checkSetting(const std::string& key, const std::string& raw) {
  // Every value is trimmed before its check, so the trimmed form is what gets stored.
  std::string value = trim(raw);
  if (key == "store_name") {
    if (value.empty() || !textWithin(value, 60)) return badRequest("ชื่อร้านต้องมี 1 ถึง 60 ตัวอักษร");
  } else if (key == "google") {
    // Several spellings map to "1" or "0", the form that loadSettings reads.
    if (value == "true" || value == "on" || value == "1") {
      value = "1";
    } else if (value == "false" || value == "off" || value == "0") {
      value = "0";
    } else {
      return badRequest("google ต้องเป็น on หรือ off");
    }
  } else if (key == "contact") {
    if (!textWithin(value, 200)) return badRequest("ข้อความติดต่อยาวเกิน 200 ตัวอักษร");
  } else if (key == "promptpay_id") {
    auto digits = normalisePromptpay(value);
    if (!digits) return badRequest("เลขพร้อมเพย์ต้องเป็นเบอร์มือถือ 10 หลัก หรือเลขประจำตัว 13 หลัก");
    value = *digits;
  } else if (key == "promptpay_name") {
    if (!textWithin(value, 100)) return badRequest("ชื่อบัญชีพร้อมเพย์ยาวเกิน 100 ตัวอักษร");
  } else {
    return badRequest("ไม่รู้จักการตั้งค่า " + key);
  }
  return value;
}

Result<void> saveSetting(Store& store, const std::string& key, const std::string& value) {
  TRY_ASSIGN(std::string checked, checkSetting(key, value));
  TRY_STATUS(store.data->settings.put({{key, checked}}));
  // Reached only after the write succeeded.
  store.config.changed();
  return {};
}

Result<bool> hasAnySetting(Store& store) {
  return store.data->settings.any();
}

}  // namespace zuvo::store
