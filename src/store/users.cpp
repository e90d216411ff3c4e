/*
 * Reads and writes users, sessions and owner marks through the store's database. Every user query
 * selects the same six columns, the last telling whether the user has a row in owner_accounts.
 * userFromRow turns them into a User whose role is "admin" only when that mark and the store's
 * admin list agree. Session tokens reach only the caller in plain form; the database keeps their
 * SHA-256.
 */
#include "store/users.h"

#include "base/log.h"
#include "store/crypto.h"
#include "store/text.h"

namespace zuvo::store {

namespace {

// 180 × 24 × 3600 × 1000 = 15,552,000,000 ms, which needs 64 bits; the LL on the first factor
// keeps the product there.
constexpr int64_t sessionLifetime = 180LL * 24 * 3600 * 1000;  // 180 days
constexpr std::string_view userColumns =
    "id, email, name, created_at, password_hash, "
    "EXISTS (SELECT 1 FROM owner_accounts o WHERE o.user_id = users.id)";

// Column order must match userColumns and the list in findUserByToken. A NULL password hash means
// no password, and a nonzero sixth column is the owner mark.
User userFromRow(const Store& store, const Row& row) {
  User user;
  user.id = row.integer(0);
  user.email = row.text(1);
  user.name = row.text(2);
  user.createdAt = row.integer(3);
  user.hasPassword = !row.isNull(4);
  user.role = store.isOwner(user.email, row.integer(5) != 0) ? "admin" : "customer";
  return user;
}

Result<std::optional<User>> findOne(Store& store, const std::string& sql, Value param) {
  TRY_ASSIGN(auto row, store.db->queryOne(sql, {std::move(param)}));
  if (!row) return std::optional<User>();
  return std::optional<User>(userFromRow(store, *row));
}

}  // namespace

nlohmann::json User::toJson() const {
  return {{"id", id}, {"email", email}, {"name", name}, {"role", role}, {"created_at", createdAt}};
}

bool isDisplayName(const std::string& name) {
  int64_t length = utf8Length(name);
  return length >= 1 && length <= 80 && isCleanText(name, false);
}

Result<std::optional<User>> findUserById(Store& store, int64_t id) {
  return findOne(store, "SELECT " + std::string(userColumns) + " FROM users WHERE id = ?", id);
}

Result<std::optional<User>> findUserByEmail(Store& store, const std::string& email) {
  return findOne(store, "SELECT " + std::string(userColumns) + " FROM users WHERE email = ?",
                 email);
}

Result<std::optional<User>> findUserByToken(Store& store, const std::string& token) {
  // Anything but 64 lower-case hex characters gets no user without a query, the same answer as an
  // unknown or expired token.
  if (!isHex(token, 64)) return std::optional<User>();
  TRY_ASSIGN(auto row, store.db->queryOne(
      "SELECT u.id, u.email, u.name, u.created_at, u.password_hash, "
      "EXISTS (SELECT 1 FROM owner_accounts o WHERE o.user_id = u.id) FROM sessions s "
      "JOIN users u ON u.id = s.user_id WHERE s.token_hash = ? AND s.expires_at > ?",
      {sha256Hex(token), nowMillis()}));
  if (!row) return std::optional<User>();
  return std::optional<User>(userFromRow(store, *row));
}

Result<std::string> createSession(Store& store, int64_t userId) {
  std::string token = randomHex(32);  // 256 random bits
  int64_t now = nowMillis();
  // Expired sessions are swept each time one is made, so the table is pruned without a separate
  // job.
  TRY_STATUS(store.db->run("DELETE FROM sessions WHERE expires_at < ?", {now}));
  TRY_STATUS(store.db->run(
      "INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)",
      {sha256Hex(token), userId, now, now + sessionLifetime}));
  return token;
}

Result<void> deleteSession(Store& store, const std::string& token) {
  TRY_STATUS(store.db->run("DELETE FROM sessions WHERE token_hash = ?", {sha256Hex(token)}));
  return {};
}

Result<void> markOwnerAccount(Store& store, int64_t userId) {
  // INSERT OR IGNORE keeps an existing mark and its first since time, so marking twice changes
  // nothing.
  TRY_STATUS(store.db->run("INSERT OR IGNORE INTO owner_accounts (user_id, since) VALUES (?, ?)",
                           {userId, nowMillis()}));
  return {};
}

Result<void> reportUnprovenOwners(Store& store) {
  for (const std::string& email : store.options.admins) {
    TRY_ASSIGN(auto user, findUserByEmail(store, email));
    // An address with no account, or whose account already has the admin role, needs nothing.
    if (!user || user.value().isAdmin()) continue;
    // Linked to the provider's identity: the provider vouched for the address when it linked.
    TRY_ASSIGN(auto linked, store.db->queryOne("SELECT 1 FROM identities WHERE user_id = ?",
                                               {user.value().id}));
    // An identity link counts as proof only when a provider is configured; on a store without one,
    // the account is reported instead.
    if (linked && store.provider) {
      TRY_STATUS(markOwnerAccount(store, user.value().id));
      continue;
    }
    logLine("--admin " + email + ": its account was not made by owner-password or vouched for by "
            "the provider, so it stays a customer; `zuvo-store owner-password` takes it over "
            "(new password, its sessions end)");
  }
  return {};
}

Result<User> findOrCreateUser(Store& store, const std::string& email, const std::string& name) {
  Database::Transaction transaction(*store.db);
  TRY_STATUS(transaction.begin());
  TRY_ASSIGN(auto existing, findUserByEmail(store, email));
  // An existing account is returned as found, with its name untouched, and the transaction is left
  // without a commit.
  if (existing) return *existing;
  TRY_ASSIGN(int64_t id, store.db->insert(
      "INSERT INTO users (email, name, password_hash, created_at) VALUES (?, ?, NULL, ?)",
      {email, name, nowMillis()}));
  TRY_STATUS(transaction.commit());
  // The user is read again after the commit, so the answer carries the role like any other lookup.
  TRY_ASSIGN(auto user, findUserById(store, id));
  if (!user) return serverFault("user vanished after insert");
  return *user;
}

}  // namespace zuvo::store
