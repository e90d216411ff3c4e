#include "store/signin/oidc_accounts.h"

#include "base/log.h"
#include "store/shop/text.h"
#include "store/signin/oidc_signin.h"
#include "store/signin/signin_return.h"

namespace zuvo::store {

namespace {

// The provider's display name when it is a usable one, else the address's local part.
std::string displayNameFor(const oidc::Identity& identity, const std::string& email) {
  std::string name = trim(identity.name);
  if (isDisplayName(name)) return name;
  return email.substr(0, email.find('@'));
}

std::unexpected<Error> taken() {
  return fail(409, "account_conflict",
              "อีเมลนี้มีบัญชีในร้านอยู่แล้ว แต่ไม่ได้ผูกกับบัญชีที่ใช้เข้าสู่ระบบนี้ ติดต่อร้านเพื่อให้ช่วยตรวจสอบ");
}

// The account for the identity, linked or made inside the caller's transaction.
Result<int64_t> accountFor(Store& store, const std::string& issuer, const oidc::Identity& identity,
                           const std::string& email) {
  data::AccountRepository& accounts = store.data->accounts;
  TRY_ASSIGN(auto linked, accounts.linkedAccount(issuer, identity.subject));
  if (linked) {
    TRY_ASSIGN(auto user, findUserById(store, *linked));
    if (!user) return serverFault("identity names a missing account");
    if (user->email != email) {
      // The person changed the address at the provider: follow it, unless another account
      // holds it.
      TRY_ASSIGN(auto holder, findUserByEmail(store, email));
      if (holder) return taken();
      TRY_STATUS(accounts.changeEmail(user->id, email));
      logLine("account " + std::to_string(user->id) + " follows its provider's new address");
    }
    return user->id;
  }
  TRY_ASSIGN(auto existing, findUserByEmail(store, email));
  if (!existing) {
    TRY_ASSIGN(int64_t id,
               accounts.create(email, displayNameFor(identity, email), std::nullopt, nowMillis()));
    TRY_STATUS(accounts.link(issuer, identity.subject, id, nowMillis()));
    return id;
  }
  // Whoever knows a password of an account with this address may not be the address's
  // owner; and an account already linked belongs to another identity.
  if (existing->hasPassword) {
    return fail(
        409, "password_account",
        "อีเมลนี้มีบัญชีที่ใช้รหัสผ่านในร้านอยู่แล้ว บัญชีนั้นเข้าสู่ระบบด้วยรหัสผ่านเท่านั้น ติดต่อร้านถ้าต้องการความช่วยเหลือ");
  }
  TRY_ASSIGN(bool other, accounts.hasIdentity(existing->id));
  if (other) return taken();
  // Made on the store's unverified page before a provider was configured: the provider now
  // vouches for the address, and every session of the unverified days ends.
  TRY_STATUS(accounts.link(issuer, identity.subject, existing->id, nowMillis()));
  TRY_STATUS(accounts.removeSessions(existing->id));
  logLine("account " + std::to_string(existing->id) + " linked to its provider identity");
  return existing->id;
}

}  // namespace

Result<ProviderSignIn> signInIdentity(Store& store, const std::string& issuer,
                                      const oidc::Identity& identity, const std::string& loginId) {
  std::string email = asciiLower(trim(identity.email));
  if (!isEmail(email)) {
    return fail(400, "bad_email", "ผู้ให้บริการส่งอีเมลที่ร้านใช้ไม่ได้มา ลองใช้บัญชีอื่น");
  }
  // The account, its owner mark and the sign-in's completion stand or fall together.
  TRY_ASSIGN(auto transaction, store.data->begin());
  TRY_ASSIGN(int64_t userId, accountFor(store, issuer, identity, email));
  // The provider vouches for the address: an owner's address may hold the role.
  if (store.isAdminEmail(email)) TRY_STATUS(markOwnerAccount(store, userId));
  TRY_ASSIGN(auto launcher, completeSignIn(store, loginId, userId));
  if (!launcher) return fail(410, "expired", "รอนานเกินไป กดเข้าสู่ระบบด้วย Google อีกครั้ง");
  TRY_STATUS(transaction.commit());
  TRY_ASSIGN(auto user, findUserById(store, userId));
  if (!user) return serverFault("account vanished after sign-in");
  return ProviderSignIn{*user, *launcher};
}

}  // namespace zuvo::store
