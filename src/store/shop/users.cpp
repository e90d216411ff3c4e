/*
 * Turns stored accounts into the User the store shows, and manages sign-in sessions. Tokens are 64
 * random hex digits handed out once; the account data gets only their SHA-256, so lookup and
 * removal hash the token first. The role is worked out from the address each time an account is
 * converted. reportUnprovenOwners walks the --admin addresses, marking an account whose provider
 * identity is linked and logging the others.
 */
#include "store/shop/users.h"

#include "base/log.h"
#include "store/shop/crypto.h"
#include "store/shop/text.h"

namespace zuvo::store {

namespace {

// Needs 64-bit arithmetic: 180 days in milliseconds is 15,552,000,000, past a 32-bit int.
constexpr int64_t sessionLifetime = 180LL * 24 * 3600 * 1000;  // 180 days

// Taking an optional lets the find functions pass a missing account straight through as nullopt.
std::optional<User> userFrom(const Store& store, const std::optional<data::Account>& account) {
  if (!account) return std::nullopt;
  User user;
  user.id = account->id;
  user.email = account->email;
  user.name = account->name;
  user.createdAt = account->createdAt;
  user.hasPassword = account->passwordHash.has_value();
  user.role = store.isOwner(user.email, account->ownerAccount) ? "admin" : "customer";
  return user;
}

}  // namespace

nlohmann::json User::toJson() const {
  return {{"id", id}, {"email", email}, {"name", name}, {"role", role}, {"created_at", createdAt}};
}

bool isDisplayName(const std::string& name) {
  int64_t length = utf8Length(name);
  return length >= 1 && length <= 80 && isCleanText(name, false);
}

User userFrom(const Store& store, const data::Account& account) {
  // A present account always yields a value from the optional form, so the dereference holds.
  return *userFrom(store, std::optional<data::Account>(account));
}

Result<std::optional<User>> findUserById(Store& store, int64_t id) {
  TRY_ASSIGN(auto account, store.data->accounts.find(id));
  return userFrom(store, account);
}

Result<std::optional<User>> findUserByEmail(Store& store, const std::string& email) {
  TRY_ASSIGN(auto account, store.data->accounts.findByEmail(email));
  return userFrom(store, account);
}

Result<std::optional<User>> findUserByToken(Store& store, const std::string& token) {
  // A token that is not 64 hex digits can't be one createSession made, so it is answered as
  // unknown without a lookup.
  if (!isHex(token, 64)) return std::optional<User>();
  TRY_ASSIGN(auto account, store.data->accounts.findBySession(sha256Hex(token), nowMillis()));
  return userFrom(store, account);
}

Result<std::string> createSession(Store& store, int64_t userId) {
  std::string token = randomHex(32);  // 256 random bits
  int64_t now = nowMillis();
  TRY_STATUS(store.data->accounts.addSession(sha256Hex(token), userId, now, now + sessionLifetime));
  return token;
}

Result<std::optional<std::string>> createPasswordSession(Store& store, int64_t userId,
                                                         int64_t passwordVersion) {
  std::string token = randomHex(32);
  int64_t now = nowMillis();
  TRY_ASSIGN(bool made, store.data->accounts.addSession(sha256Hex(token), userId, now,
                                                        now + sessionLifetime, passwordVersion));
  // A false from addSession means the password version no longer matched, so no token is given and
  // the caller must check again.
  if (!made) return std::optional<std::string>();
  return std::optional<std::string>(token);
}

Result<std::optional<std::string>> createPasswordSessionWithin(Store& store, int64_t userId,
                                                               int64_t passwordVersion) {
  std::string token = randomHex(32);
  int64_t now = nowMillis();
  // Identical to createPasswordSession except that addSessionWithin is used, so the row joins the
  // transaction the caller holds open.
  TRY_ASSIGN(bool made, store.data->accounts.addSessionWithin(
                            sha256Hex(token), userId, now, now + sessionLifetime, passwordVersion));
  if (!made) return std::optional<std::string>();
  return std::optional<std::string>(token);
}

Result<void> deleteSession(Store& store, const std::string& token) {
  return store.data->accounts.removeSession(sha256Hex(token));
}

Result<void> markOwnerAccount(Store& store, int64_t userId) {
  return store.data->accounts.markOwnerAccount(userId, nowMillis());
}

Result<void> reportUnprovenOwners(Store& store) {
  for (const std::string& email : store.options.admins) {
    TRY_ASSIGN(auto user, findUserByEmail(store, email));
    // Addresses without an account and accounts already holding the role need nothing; only the
    // rest are either marked or logged.
    if (!user || user.value().isAdmin()) continue;
    // Linked to the provider's identity: the provider vouched for the address when it linked.
    TRY_ASSIGN(bool linked, store.data->accounts.hasIdentity(user.value().id));
    // Both a linked identity and a configured provider are required; the link alone does not mark
    // the account.
    if (linked && store.provider) {
      TRY_STATUS(markOwnerAccount(store, user.value().id));
      continue;
    }
    logLine("--admin " + email +
            ": its account was not made by owner-password or vouched for by "
            "the provider, so it stays a customer; `zuvo-store owner-password` takes it over "
            "(new password, its sessions end)");
  }
  return {};
}

Result<User> findOrCreateUser(Store& store, const std::string& email, const std::string& name) {
  // findOrCreate gives the id whether the row is new or old; re-reading it builds the User with
  // its role, and a row missing right after is a server fault.
  TRY_ASSIGN(int64_t id, store.data->accounts.findOrCreate(email, name, nowMillis()));
  TRY_ASSIGN(auto user, findUserById(store, id));
  if (!user) return serverFault("user vanished after insert");
  return *user;
}

}  // namespace zuvo::store
