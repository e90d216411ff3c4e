// The provider's return to the store, at providerCallbackPath: the browser comes back with a
// code, or with the reason there is none. Every way out shows the person a page; a failure
// also ends the launcher's wait, whose poll tells the launcher why.

#include "base/log.h"
#include "store/routes/exchange.h"
#include "store/routes/html.h"
#include "store/routes/routes.h"
#include "store/shop/settings.h"
#include "store/shop/text.h"
#include "store/signin/oidc_accounts.h"
#include "store/signin/oidc_provider.h"
#include "store/signin/oidc_signin.h"
#include "store/signin/signin_return.h"

namespace zuvo::store {

namespace {

using oidc::ProviderFailure;

const char* const expiredText = "รอนานเกินไป กดเข้าสู่ระบบด้วย Google อีกครั้ง";

std::string thaiReason(const ProviderFailure& failure) {
  switch (failure.kind) {
    case ProviderFailure::Kind::unreachable:
      return providerUnreachableText;
    case ProviderFailure::Kind::codeRefused:
      return "รหัสเข้าสู่ระบบนี้ใช้ไม่ได้แล้ว อาจถูกใช้ไปแล้วหรือหมดอายุ กดเข้าสู่ระบบในแอพ Zuvo อีกครั้ง";
    case ProviderFailure::Kind::tokenRejected:
      if (failure.tokenFault == oidc::TokenFault::emailUnverified) {
        return "อีเมลของบัญชีนี้ยังไม่ได้ยืนยันกับผู้ให้บริการ ยืนยันอีเมลก่อนแล้วลองใหม่";
      }
      return "ตรวจสอบการเข้าสู่ระบบไม่ผ่าน กดเข้าสู่ระบบในแอพ Zuvo อีกครั้ง";
  }
  return providerUnreachableText;
}

// The person pressed "cancel" or refused consent at the provider, or the provider refused.
std::string thaiReasonForError(const std::string& error) {
  if (error == "access_denied" || error == "consent_required" || error == "interaction_required" ||
      error == "login_required") {
    return "คุณไม่ได้อนุญาตให้ร้านใช้บัญชีนี้ จึงเข้าสู่ระบบไม่สำเร็จ กดเข้าสู่ระบบในแอพ Zuvo อีกครั้งถ้าต้องการ";
  }
  return "ผู้ให้บริการเข้าสู่ระบบแจ้งว่าเข้าสู่ระบบไม่สำเร็จ กดเข้าสู่ระบบในแอพ Zuvo อีกครั้ง";
}

// Short and printable, for the log.
std::string logSafe(const std::string& text) {
  std::string out;
  for (char c : text.substr(0, 40)) out.push_back(c > ' ' && c < 127 ? c : '?');
  return out;
}

struct PendingSignIn {
  std::string loginId;
  std::string nonce;
  std::string codeVerifier;
  int64_t createdAt = 0;
};

// Takes the sign-in of this state for the one callback that may use it: absent when the
// state is unknown or was used already.
Result<std::optional<PendingSignIn>> takeSignIn(Store& store, const std::string& state,
                                                bool& usedBefore) {
  usedBefore = false;
  if (!isHex(state, 64)) return std::optional<PendingSignIn>();
  TRY_ASSIGN(auto taken, store.data->signIns.takeProviderState(state));
  usedBefore = taken.first == data::Taken::usedBefore;
  if (!taken.second) return std::optional<PendingSignIn>();
  const data::ProviderState& found = *taken.second;
  return std::optional<PendingSignIn>(
      PendingSignIn{found.loginId, found.nonce, found.codeVerifier, found.createdAt});
}

Result<void> recordFailure(Store& store, const std::string& state, const std::string& reason) {
  return store.data->signIns.recordProviderFailure(state, reason);
}

void showFailure(Exchange& exchange, const Settings& settings, int status,
                 const std::string& reason) {
  sendPage(exchange.response, status,
           messagePage(settings.storeName, "เข้าสู่ระบบไม่สำเร็จ", reason, false));
}

// The browser comes back here from the provider with a code, or with the reason there is
// none. Every way out shows the person a page; a failure also ends the launcher's wait.
Result<json> callback(Exchange& exchange) {
  TRY_ASSIGN(Settings settings, loadSettings(exchange.store));
  const Request& request = exchange.request;
  std::string state = request.paramValue("state");
  bool usedBefore = false;
  TRY_ASSIGN(auto pending, takeSignIn(exchange.store, state, usedBefore));
  if (!pending) {
    sendPage(exchange.response, 410,
             usedBefore ? messagePage(settings.storeName, "ลิงก์นี้ถูกใช้ไปแล้ว",
                                      "ลิงก์เข้าสู่ระบบใช้ได้ครั้งเดียว กลับไปที่แอพ Zuvo ได้เลย "
                                      "ถ้ายังไม่ได้เข้าสู่ระบบ กดเข้าสู่ระบบในแอพอีกครั้ง",
                                      false)
                        : messagePage(settings.storeName, "ลิงก์นี้ใช้ไม่ได้แล้ว",
                                      "ลิงก์เข้าสู่ระบบหมดอายุหรือไม่ถูกต้อง กลับไปกดเข้าสู่ระบบในแอพ Zuvo อีกครั้ง",
                                      false));
    return answered();
  }
  auto failWith = [&](int status, const std::string& reason) -> Result<json> {
    TRY_STATUS(recordFailure(exchange.store, state, reason));
    showFailure(exchange, settings, status, reason);
    return answered();
  };
  if (nowMillis() - pending->createdAt > signInLifetimeMillis) return failWith(410, expiredText);
  if (request.params.contains("error")) {
    std::string error = request.paramValue("error");
    logLine("sign-in refused at the provider: " + logSafe(error));
    return failWith(400, thaiReasonForError(error));
  }
  std::string code = request.paramValue("code");
  if (code.empty() || code.size() > 4096) return failWith(400, thaiReasonForError(""));
  oidc::Provider& provider = *exchange.store.provider;
  auto identity = provider.finishSignIn(code, pending->codeVerifier, pending->nonce);
  if (!identity) {
    logLine("sign-in failed: " + identity.error().detail);
    int status = identity.error().kind == ProviderFailure::Kind::unreachable ? 502 : 400;
    return failWith(status, thaiReason(identity.error()));
  }
  auto signedIn =
      signInIdentity(exchange.store, provider.settings().issuer, *identity, pending->loginId);
  if (!signedIn) {
    logLine("sign-in refused: " + signedIn.error().code);
    return failWith(signedIn.error().status, signedIn.error().message);
  }
  sendToLauncher(exchange.response, signedIn->launcherAddress);
  return answered();
}

}  // namespace

Result<json> providerCallback(Exchange& exchange) {
  return callback(exchange);
}

}  // namespace zuvo::store
