// The launcher's sign-in: it starts a sign-in, opens the returned page in the person's
// browser, and polls until the sign-in is done. With an OpenID provider configured the page
// is the provider's (signin/oidc_signin.cpp); without one it is the store's own stand-in page,
// where the person confirms an e-mail address and a display name and no mailbox is checked (a demo
// or development store). The first sign-in with an address makes its account.

#include "store/routes/exchange.h"
#include "store/routes/html.h"
#include "store/routes/routes.h"
#include "store/shop/crypto.h"
#include "store/shop/settings.h"
#include "store/shop/text.h"
#include "store/signin/oidc_signin.h"
#include "store/signin/rate_limits.h"
#include "store/signin/signin_return.h"

namespace zuvo::store {

namespace {

constexpr int64_t signInLifetime = signInLifetimeMillis;

using data::SignIn;

Result<std::optional<SignIn>> findSignIn(Store& store, const std::string& loginId) {
  if (!isHex(loginId, 32)) return std::optional<SignIn>();
  return store.data->signIns.find(loginId);
}

constexpr int64_t mostOpenSignIns = 20000;

std::unexpected<Error> tooManyStarts() {
  return fail(429, "busy", "มีการเข้าสู่ระบบพร้อมกันมากเกินไป รอสักครู่แล้วลองใหม่");
}

bool expired(const SignIn& signIn) {
  return nowMillis() - signIn.createdAt > signInLifetime;
}

Result<json> start(Exchange& exchange) {
  TRY_ASSIGN(Settings settings, loadSettings(exchange.store));
  if (!settings.google) {
    return fail(403, "google_off", "ร้านยังไม่ได้เปิดเข้าสู่ระบบด้วย Google");
  }
  // The launcher listens on its computer's loopback address for the browser's return.
  json body = json::object();
  if (!exchange.request.body.empty()) {
    TRY_ASSIGN(body, exchange.body());
  }
  auto port = loopbackPortOf(body);
  if (!port) {
    return fail(400, "update_launcher", "แอพ Zuvo รุ่นนี้เข้าสู่ระบบไม่ได้แล้ว อัปเดตแอพก่อนแล้วลองใหม่");
  }
  // Each start stores a row until it is finished or too old: bounded per peer and in all.
  if (!signInStartAllowed(exchange.store.data->limits, exchange.request.remoteAddress)) {
    return tooManyStarts();
  }
  int64_t now = nowMillis();
  // Sign-ins left unfinished are of no use after their five minutes.
  TRY_ASSIGN(int64_t open, exchange.store.data->signIns.dropOlderThan(now - 2 * signInLifetime));
  if (open >= mostOpenSignIns) return tooManyStarts();
  std::string loginId = randomHex(16);
  std::string pollToken = randomHex(32);
  std::string url = exchange.baseURL() + "/signin/" + loginId;
  if (exchange.store.provider) {
    TRY_ASSIGN(url, beginProviderSignIn(exchange.store, loginId));
  }
  TRY_STATUS(exchange.store.data->signIns.add(loginId, sha256Hex(pollToken), now, *port));
  return json{{"login_id", loginId}, {"poll_token", pollToken}, {"url", url}};
}

// "done" with a fresh token exactly once, and only for the poll that shows the proof which
// the browser brought to the launcher; the sign-in is then forgotten.
Result<json> poll(Exchange& exchange) {
  TRY_ASSIGN(json body, exchange.body());
  std::string loginId = textMember(body, "login_id").value_or("");
  std::string pollToken = textMember(body, "poll_token").value_or("");
  std::string proof = textMember(body, "proof").value_or("");
  // The session is made and the sign-in forgotten together: one poll gets the token.
  TRY_ASSIGN(auto transaction, exchange.store.data->begin());
  TRY_ASSIGN(auto signIn, findSignIn(exchange.store, loginId));
  if (!signIn || !constantTimeEqual(signIn->pollHash, sha256Hex(pollToken))) {
    return notFound("ไม่พบการเข้าสู่ระบบนี้ กดเข้าสู่ระบบใหม่อีกครั้ง");
  }
  if (expired(*signIn)) {
    return fail(410, "expired", "รอนานเกินไป กดเข้าสู่ระบบด้วย Google อีกครั้ง");
  }
  if (!signIn->userId) {
    // A sign-in that failed at the provider ends the launcher's wait with the reason.
    TRY_ASSIGN(auto failure, providerSignInFailure(exchange.store, loginId));
    if (failure) return fail(400, "signin_failed", *failure);
    return json{{"status", "pending"}};
  }
  // Done in some browser, but this launcher hasn't shown that the browser was its own (yet).
  if (signIn->proofHash.empty() || !constantTimeEqual(signIn->proofHash, sha256Hex(proof))) {
    return json{{"status", "pending"}};
  }
  TRY_ASSIGN(auto user, findUserById(exchange.store, *signIn->userId));
  if (!user) return notFound("ไม่พบบัญชีนี้");
  // Taken by exactly one poll, whichever process each reached: the other finds it gone.
  TRY_ASSIGN(bool taken, exchange.store.data->signIns.remove(loginId));
  if (!taken) return notFound("ไม่พบการเข้าสู่ระบบนี้ กดเข้าสู่ระบบใหม่อีกครั้ง");
  std::optional<std::string> token;
  if (signIn->passwordVersion) {
    TRY_ASSIGN(token,
               createPasswordSessionWithin(exchange.store, user->id, *signIn->passwordVersion));
  } else {
    TRY_ASSIGN(token, createSession(exchange.store, user->id));
  }
  if (!token) {
    // The password changed since the browser showed it: the sign-in ends without a session.
    TRY_STATUS(transaction.commit());
    return notFound("ไม่พบการเข้าสู่ระบบนี้ กดเข้าสู่ระบบใหม่อีกครั้ง");
  }
  TRY_STATUS(transaction.commit());
  return json{{"status", "done"}, {"token", *token}, {"user", user->toJson()}};
}

std::string formPage(const Settings& settings, const std::string& loginId, const std::string& email,
                     const std::string& name, const std::string& error) {
  std::string card = brandMarkup(settings.storeName);
  card += "<h1>เข้าสู่ระบบร้าน " + htmlEscape(settings.storeName) + "</h1>";
  card +=
      "<p class=\"muted\">หน้าเข้าสู่ระบบของร้าน ใส่อีเมลและชื่อที่จะแสดงในร้าน "
      "แล้วกดยืนยัน แอพ Zuvo จะเข้าสู่ระบบให้เอง เข้าครั้งแรกจะสมัครให้อัตโนมัติ</p>";
  card +=
      "<p class=\"notice\" role=\"note\">ร้านทดลอง: หน้านี้ไม่ได้ตรวจสอบอีเมล "
      "ใครรู้อีเมลก็เข้าบัญชีนั้นได้ ร้านที่เปิดขายจริงต้องตั้งค่าผู้ให้บริการเข้าสู่ระบบ</p>";
  if (!error.empty()) card += "<p class=\"error\" role=\"alert\">" + htmlEscape(error) + "</p>";
  card += "<form method=\"post\" action=\"/signin/" + loginId + "\">";
  card +=
      "<label for=\"email\">อีเมล</label><input id=\"email\" name=\"email\" type=\"email\" "
      "required maxlength=\"254\" autocomplete=\"email\" value=\"" +
      htmlEscape(email) + "\">";
  card +=
      "<label for=\"name\">ชื่อที่แสดง</label><input id=\"name\" name=\"name\" type=\"text\" "
      "maxlength=\"80\" autocomplete=\"name\" value=\"" +
      htmlEscape(name) + "\">";
  card +=
      "<label for=\"password\">รหัสผ่าน <span class=\"muted small\">(เฉพาะบัญชีที่ตั้งรหัสผ่านไว้)"
      "</span></label><input id=\"password\" name=\"password\" type=\"password\" "
      "maxlength=\"256\" autocomplete=\"current-password\">";
  card += "<button class=\"btn block\" type=\"submit\">ยืนยันและเข้าสู่ระบบ</button></form>";
  return htmlPage("เข้าสู่ระบบ - " + settings.storeName, card);
}

void showExpired(Response& response, const Settings& settings) {
  sendPage(response, 410,
           messagePage(settings.storeName, "ลิงก์นี้ใช้ไม่ได้แล้ว",
                       "ลิงก์เข้าสู่ระบบหมดอายุหรือถูกใช้ไปแล้ว กลับไปกดเข้าสู่ระบบในแอพ Zuvo อีกครั้ง", false));
}

void showDone(Response& response, const Settings& settings) {
  sendPage(response, 200,
           messagePage(settings.storeName, "เข้าสู่ระบบเรียบร้อย",
                       "กลับไปที่แอพ Zuvo ได้เลย แอพจะเข้าสู่ระบบให้เอง ปิดหน้านี้ได้", true));
}

// Answers for a sign-in that is gone, expired or already done; true when it did.
Result<bool> answerClosedSignIn(Exchange& exchange, const Settings& settings,
                                const std::string& loginId) {
  TRY_ASSIGN(auto signIn, findSignIn(exchange.store, loginId));
  if (!signIn || expired(*signIn)) {
    showExpired(exchange.response, settings);
    return true;
  }
  if (signIn->userId) {
    showDone(exchange.response, settings);
    return true;
  }
  return false;
}

Result<json> showForm(Exchange& exchange) {
  TRY_ASSIGN(Settings settings, loadSettings(exchange.store));
  std::string loginId = exchange.capture(1);
  TRY_ASSIGN(bool closed, answerClosedSignIn(exchange, settings, loginId));
  if (!closed) {
    sendPage(exchange.response, 200, formPage(settings, loginId, "", "", ""),
             FormTarget::storeAndLauncher);
  }
  return answered();
}

// The form's answer: checks the address and name (and the password of an account that has
// one), makes the account on first sign-in, and marks the sign-in done for the poll.
Result<json> confirm(Exchange& exchange) {
  TRY_ASSIGN(Settings settings, loadSettings(exchange.store));
  std::string loginId = exchange.capture(1);
  TRY_ASSIGN(bool closed, answerClosedSignIn(exchange, settings, loginId));
  if (closed) return answered();
  std::string rawEmail = exchange.request.paramValue("email");
  std::string email = asciiLower(trim(rawEmail));
  std::string name = trim(exchange.request.paramValue("name"));
  std::string password = exchange.request.paramValue("password");
  auto again = [&](const std::string& error) -> Result<json> {
    sendPage(exchange.response, 400, formPage(settings, loginId, trim(rawEmail), name, error),
             FormTarget::storeAndLauncher);
    return answered();
  };
  if (!isEmail(email)) return again("อีเมลไม่ถูกต้อง");
  if (!name.empty() && !isDisplayName(name)) return again("ชื่อต้องมี 1 ถึง 80 ตัวอักษร บรรทัดเดียว");
  TRY_ASSIGN(auto existing, findUserByEmail(exchange.store, email));
  // This page checks no mailbox, so an owner's account must prove itself with its password;
  // the person running the server sets one with `zuvo-store owner-password`.
  if (exchange.store.isAdminEmail(email) && (!existing || !existing->hasPassword)) {
    return again("บัญชีผู้ดูแลร้านต้องใช้รหัสผ่าน ตั้งรหัสผ่านจากเครื่องที่เปิดร้านก่อน แล้วเข้าสู่ระบบอีกครั้ง");
  }
  std::optional<int64_t> passwordVersion;  // of the password checked here
  if (existing && existing->hasPassword) {
    const std::string& peer = exchange.request.remoteAddress;
    if (auto refused = passwords::refusal(exchange.store.data->limits, email, peer, true)) {
      sendPage(exchange.response, 429,
               formPage(settings, loginId, trim(rawEmail), name, refused->message),
               FormTarget::storeAndLauncher);
      return answered();
    }
    TRY_ASSIGN(auto account, exchange.store.data->accounts.find(existing->id));
    if (!account || !account->passwordHash || password.empty() ||
        !verifyPassword(*account->passwordHash, password)) {
      passwords::failed(exchange.store.data->limits, email, peer);
      return again("บัญชีนี้ตั้งรหัสผ่านไว้ ใส่รหัสผ่านให้ถูกต้อง");
    }
    passwords::passed(exchange.store.data->limits, email, peer);
    passwordVersion = account->passwordVersion;
  }
  if (!existing && name.empty()) return again("ใส่ชื่อที่จะแสดงในร้านด้วย");
  TRY_ASSIGN(User user, findOrCreateUser(exchange.store, email, name));
  TRY_ASSIGN(auto launcher, completeSignIn(exchange.store, loginId, user.id, passwordVersion));
  if (!launcher) {
    showExpired(exchange.response, settings);
    return answered();
  }
  sendToLauncher(exchange.response, *launcher);
  return answered();
}

}  // namespace

bool signInFormNeedsHashing(Store& store, const Request& request) {
  if (store.provider || !request.path.starts_with("/signin/")) return false;
  auto signIn = findSignIn(store, request.path.substr(8));
  if (!signIn || !*signIn || expired(**signIn) || (*signIn)->userId) return false;
  std::string email = asciiLower(trim(request.paramValue("email")));
  return !passwords::refusal(store.data->limits, email, request.remoteAddress, false);
}

SignInHandlers signInHandlers() {
  return {start, poll, showForm, confirm, providerCallback};
}

}  // namespace zuvo::store
