// The store's settings and launcher release records, on a real database in a fresh folder.

#include <gtest/gtest.h>

#include <string>

#include "store/shop/releases.h"
#include "store/shop/settings.h"
#include "store_support.h"

namespace zuvo::store {
namespace {

class StoreSettings : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store); }
  StoreFolder folder;
  std::unique_ptr<Store> store = folder.open();
};
using StoreReleases = StoreSettings;

// With nothing saved, loadSettings returns defaults and hasAnySetting is false; after the saves
// below, the loaded values come back trimmed and the PromptPay id comes back without its dashes.
TEST_F(StoreSettings, DefaultsThenSavedValues) {
  auto fresh = loadSettings(*store);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->storeName, "Zuvo");
  EXPECT_TRUE(fresh->google);
  EXPECT_FALSE(*hasAnySetting(*store));

  // The spaces around the name are dropped before storing, so only the Thai text is loaded back.
  ASSERT_TRUE(saveSetting(*store, "store_name", "  ร้านเกมของเรา  "));
  // The value "off" turns the google flag false; "yes" is refused in the next test.
  ASSERT_TRUE(saveSetting(*store, "google", "off"));
  ASSERT_TRUE(saveSetting(*store, "promptpay_id", "081-234-5678"));
  // A tab inside is a control character in a one-line setting; around it, it is trimmed.
  EXPECT_FALSE(saveSetting(*store, "contact", "LINE\t@zuvo"));
  ASSERT_TRUE(saveSetting(*store, "contact", "\tLINE @zuvo\t"));
  auto saved = loadSettings(*store);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->storeName, "ร้านเกมของเรา");
  EXPECT_FALSE(saved->google);
  EXPECT_EQ(saved->promptpayId, "0812345678");
  EXPECT_EQ(saved->contact, "LINE @zuvo");
  EXPECT_TRUE(*hasAnySetting(*store));
}

// Each refused value reports status 400 with code bad_request and stores nothing, so hasAnySetting
// is still false after the whole table.
TEST_F(StoreSettings, RefusedValuesAre400AndChangeNothing) {
  struct Case {
    const char* key;
    std::string value;
  };
  const Case cases[] = {
      {"store_name", ""},
      {"store_name", "   "},
      {"store_name", std::string(61, 'x')},
      {"google", "yes"},
      {"contact", std::string(201, 'x')},
      {"promptpay_id", "12345"},
      {"promptpay_id", "1812345678"},  // a 10-digit mobile number starts with 0
      {"promptpay_id", "08123x5678"},
      {"promptpay_name", std::string(101, 'x')},
      {"unknown_key", "1"},
  };
  for (const auto& c : cases) {
    auto saved = saveSetting(*store, c.key, c.value);
    ASSERT_FALSE(saved) << c.key << "=" << c.value;
    EXPECT_EQ(saved.error().status, 400);
    EXPECT_EQ(saved.error().code, "bad_request");
  }
  // This is checked before any valid save below, so a refused save that had written a row would
  // show up here.
  EXPECT_FALSE(*hasAnySetting(*store));
  // The limits count characters, not bytes: 60 Thai characters are 180 bytes.
  std::string thai;
  for (int i = 0; i < 60; i++) thai += "ก";
  EXPECT_TRUE(saveSetting(*store, "store_name", thai));
  // A 13-digit id is accepted, and an empty value is allowed for promptpay_id.
  EXPECT_TRUE(saveSetting(*store, "promptpay_id", "1234567890123"));
  EXPECT_TRUE(saveSetting(*store, "promptpay_id", ""));
}

// launcherInfo always has a key for mac and one for win, null until a release is recorded for that
// platform.
TEST_F(StoreReleases, LauncherInfoHasOneRecordPerPlatform) {
  auto empty = launcherInfo(*store);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, nlohmann::json::parse(R"({"mac": null, "win": null})"));

  // The fields are positional; size 1234 and uploaded_at 99 are read back below under those names.
  ASSERT_TRUE(store->data->releases.replace(
      {"win", "1.4.0", "แก้บั๊ก", std::string(64, 'a'), "sig", "Zuvo.exe", "f.zip", 1234, 99}));
  auto info = launcherInfo(*store);
  ASSERT_TRUE(info);
  EXPECT_TRUE((*info)["mac"].is_null());
  EXPECT_EQ((*info)["win"]["version"], "1.4.0");
  EXPECT_EQ((*info)["win"]["size"], 1234);
  EXPECT_EQ((*info)["win"]["uploaded_at"], 99);
  EXPECT_EQ((*info)["win"]["notes"], "แก้บั๊ก");
  // The url holds "Zuvo-win.zip", not the record's "f.zip", because releaseURL builds it from the
  // platform and version alone.
  EXPECT_EQ((*info)["win"]["url"], "/update/win/1.4.0/Zuvo-win.zip");
  EXPECT_EQ(releaseURL("mac", "2.0"), "/update/mac/2.0/Zuvo-mac.zip");
}

}  // namespace
}  // namespace zuvo::store
