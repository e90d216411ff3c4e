// The store's public page at "/": its name and the current launcher downloads, in Thai, in
// the launcher's look; and the Mitr font files that the store's pages use.

#include "assets/assets.h"
#include "store/routes/exchange.h"
#include "store/routes/html.h"
#include "store/routes/routes.h"
#include "store/shop/releases.h"
#include "store/shop/settings.h"

namespace zuvo::store {

namespace {

// Divides bytes by 1024*1024. At 10 or more the value is rounded to a whole number, below 10 it
// keeps one decimal: 52428800 gives "50 MB", and 1572864 gives "1.5 MB".
std::string sizeText(int64_t bytes) {
  double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  char text[32];
  std::snprintf(text, sizeof text, mib >= 10 ? "%.0f MB" : "%.1f MB", mib);
  return text;
}

// A null entry for the platform shows a disabled "soon" button instead of a link. Otherwise the
// version and size are shown, and the link from releaseURL is escaped because it sits inside an
// attribute.
std::string downloadRow(const json& info, const std::string& platform, const std::string& label) {
  std::string row = "<div class=\"download\"><div><strong>Zuvo สำหรับ " + label + "</strong>";
  const json& release = info[platform];
  if (release.is_null()) {
    row +=
        "<p class=\"muted small\">ยังไม่มีไฟล์ให้โหลด</p></div>"
        "<span class=\"btn off\">เร็วๆ นี้</span></div>";
    return row;
  }
  std::string version = release["version"].get<std::string>();
  row += "<p class=\"muted small\">เวอร์ชัน " + htmlEscape(version) + " · " +
         sizeText(release["size"].get<int64_t>()) + "</p></div>";
  row += "<a class=\"btn play\" href=\"" + htmlEscape(releaseURL(platform, version)) +
         "\" download>โหลดเลย</a></div>";
  return row;
}

// If either loadSettings or launcherInfo fails, the failure goes out as the JSON error instead of
// a page. After sendPage has written the HTML, answered() stops respond from replacing it.
Result<json> homePage(Exchange& exchange) {
  TRY_ASSIGN(Settings settings, loadSettings(exchange.store));
  TRY_ASSIGN(json info, launcherInfo(exchange.store));
  std::string card = "<div class=\"brand\"><span class=\"mark\">Z</span>" +
                     htmlEscape(settings.storeName) + "</div>";
  card += "<h1>โหลดแอพ " + htmlEscape(settings.storeName) + "</h1>";
  card +=
      "<p class=\"muted\">ร้านเกมออนไลน์ ซื้อด้วยพร้อมเพย์ โหลดเกม เล่น และอัปเดตได้ในแอพเดียว "
      "ติดตั้งแอพแล้วเข้าสู่ระบบด้วย Google ได้เลย</p>";
  card += "<div class=\"downloads\">" + downloadRow(info, "win", "Windows") +
          downloadRow(info, "mac", "Mac") + "</div>";
  if (!settings.contact.empty()) {
    card += "<p class=\"muted small center\" style=\"margin-top:18px\">มีปัญหา ติดต่อ " +
            htmlEscape(settings.contact) + "</p>";
  }
  sendPage(exchange.response, 200, htmlPage(settings.storeName, card));
  return answered();
}

// capture(1) is looked up among the embedded assets under "fonts/"; an unknown name gives 404.
// Every asset found is sent as woff2.
Result<json> font(Exchange& exchange) {
  const Asset* asset = findAsset("fonts/" + exchange.capture(1));
  if (!asset) return notFound("ไม่พบไฟล์นี้");
  // Cached for a week (604800 seconds) and readable from any origin.
  exchange.response.setHeader("Cache-Control", "public, max-age=604800");
  exchange.response.setHeader("Access-Control-Allow-Origin", "*");
  exchange.response.setContent(std::string(asset->bytes), "font/woff2");
  return answered();
}

}  // namespace

HomePageHandlers homePageHandlers() {
  return {homePage, font};
}

}  // namespace zuvo::store
