// Accounts: who am I, e-mail and password sign-in and sign-up, sign-out, and the owner's
// customer search.

#include "store/routes/exchange.h"
#include "store/routes/routes.h"
#include "store/shop/crypto.h"
#include "store/shop/text.h"
#include "store/signin/rate_limits.h"

namespace zuvo::store {

namespace {

constexpr size_t shortestPassword = 8;
constexpr size_t longestPassword = 256;

Result<json> signedIn(Exchange& exchange, const User& user) {
  TRY_ASSIGN(std::string token, createSession(exchange.store, user.id));
  return json{{"token", token}, {"user", user.toJson()}};
}

Result<json> me(Exchange& exchange) {
  TRY_ASSIGN(User user, exchange.user());
  return json{{"user", user.toJson()}};
}

Result<json> login(Exchange& exchange) {
  TRY_ASSIGN(json body, exchange.body());
  std::string email = asciiLower(trim(textMember(body, "email").value_or("")));
  std::string password = textMember(body, "password").value_or("");
  auto refused = fail(401, "login", "อีเมลหรือรหัสผ่านไม่ถูกต้อง");
  if (email.empty() || password.empty() || password.size() > longestPassword) return refused;
  // Counted before any hashing, so a flood of guesses past the limit costs almost nothing.
  const std::string& peer = exchange.request.remoteAddress;
  if (auto refused = passwords::refusal(exchange.store.data->limits, email, peer, true)) {
    return std::unexpected(*refused);
  }
  TRY_ASSIGN(auto account, exchange.store.data->accounts.findByEmail(email));
  bool matched = false;
  // With a provider vouching for people, passwords are left only to the owner accounts that
  // the server's operator made.
  bool passwordsAllowed = !exchange.store.provider || exchange.store.isAdminEmail(email);
  if (!account || !account->passwordHash || !passwordsAllowed) {
    // The same work as for a real account, so the answer's timing doesn't tell which
    // addresses have one.
    static const std::optional<std::string> decoy = hashPassword("decoy password");
    if (decoy) verifyPassword(*decoy, password);
  } else {
    matched = verifyPassword(*account->passwordHash, password);
  }
  if (!matched) {
    passwords::failed(exchange.store.data->limits, email, peer);
    return refused;
  }
  TRY_ASSIGN(auto user, findUserById(exchange.store, account->id));
  if (!user) return refused;
  passwords::passed(exchange.store.data->limits, email, peer);
  // The password checked must still be the account's when the session is made.
  TRY_ASSIGN(auto token, createPasswordSession(exchange.store, user->id, account->passwordVersion));
  if (!token) return refused;
  return json{{"token", *token}, {"user", user->toJson()}};
}

Result<json> registerAccount(Exchange& exchange) {
  TRY_ASSIGN(json body, exchange.body());
  std::string email = asciiLower(trim(textMember(body, "email").value_or("")));
  std::string name = trim(textMember(body, "name").value_or(""));
  std::string password = textMember(body, "password").value_or("");
  if (exchange.store.provider) {
    return fail(403, "register_off", "ร้านนี้สมัครและเข้าสู่ระบบด้วยบัญชี Google เท่านั้น");
  }
  if (!isEmail(email)) return badRequest("อีเมลไม่ถูกต้อง");
  // An owner's account gets its password only from whoever runs the server.
  if (exchange.store.isAdminEmail(email)) {
    return fail(403, "owner_account", "อีเมลนี้เป็นบัญชีเจ้าของร้าน ตั้งรหัสผ่านได้จากเครื่องที่เปิดร้านเท่านั้น");
  }
  if (!isDisplayName(name)) return badRequest("ชื่อต้องมี 1 ถึง 80 ตัวอักษร");
  if (password.size() < shortestPassword || password.size() > longestPassword) {
    return badRequest("รหัสผ่านต้องยาวอย่างน้อย 8 ตัวอักษร");
  }
  // A taken address is told so before any hashing; the transaction asks again for a race.
  TRY_ASSIGN(auto taken, findUserByEmail(exchange.store, email));
  if (taken) return fail(409, "exists", "อีเมลนี้มีบัญชีแล้ว เข้าสู่ระบบแทนได้เลย");
  auto hash = hashPassword(password);
  if (!hash) return serverFault("password hashing failed");
  TRY_ASSIGN(auto id,
             exchange.store.data->accounts.createUnlessTaken(email, name, *hash, nowMillis()));
  if (!id) return fail(409, "exists", "อีเมลนี้มีบัญชีแล้ว เข้าสู่ระบบแทนได้เลย");
  TRY_ASSIGN(auto user, findUserById(exchange.store, *id));
  if (!user) return serverFault("user vanished after insert");
  return signedIn(exchange, *user);
}

Result<json> logout(Exchange& exchange) {
  TRY_STATUS(exchange.user());
  TRY_STATUS(deleteSession(exchange.store, exchange.token()));
  return json::object();
}

// q matches the name or the e-mail, anywhere, without regard to case.
Result<json> users(Exchange& exchange) {
  TRY_STATUS(exchange.admin());
  std::string q = trim(exchange.request.paramValue("q"));
  if (utf8Length(q) < 0 || q.size() > 200) return badRequest("คำค้นไม่ถูกต้อง");
  std::string pattern = "%" + likeEscape(q) + "%";
  TRY_ASSIGN(auto accounts, exchange.store.data->accounts.search(pattern, 500));
  json list = json::array();
  for (const data::Account& account : accounts) {
    list.push_back(userFrom(exchange.store, account).toJson());
  }
  return json{{"users", list}};
}

}  // namespace

bool loginNeedsHashing(Store& store, const Request& request) {
  json body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) return false;
  std::string email = asciiLower(trim(textMember(body, "email").value_or("")));
  std::string password = textMember(body, "password").value_or("");
  if (email.empty() || password.empty() || password.size() > longestPassword) return false;
  return !passwords::refusal(store.data->limits, email, request.remoteAddress, false);
}

bool registerNeedsHashing(Store& store, const Request& request) {
  json body = json::parse(request.body, nullptr, false);
  if (store.provider || !body.is_object()) return false;
  std::string email = asciiLower(trim(textMember(body, "email").value_or("")));
  std::string name = trim(textMember(body, "name").value_or(""));
  std::string password = textMember(body, "password").value_or("");
  if (!isEmail(email) || store.isAdminEmail(email) || !isDisplayName(name) ||
      password.size() < shortestPassword || password.size() > longestPassword) {
    return false;
  }
  auto existing = findUserByEmail(store, email);
  return !existing || !*existing;
}

AccountHandlers accountHandlers() {
  return {me, login, registerAccount, logout, users};
}

}  // namespace zuvo::store
