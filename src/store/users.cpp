#include "store/users.h"

#include "store/crypto.h"
#include "store/text.h"

namespace zuvo::store {

namespace {

constexpr int64_t sessionLifetime = 180LL * 24 * 3600 * 1000;  // 180 days
constexpr std::string_view userColumns = "id, email, name, created_at, password_hash";

User userFromRow(const Store& store, const Row& row) {
  User user;
  user.id = row.integer(0);
  user.email = row.text(1);
  user.name = row.text(2);
  user.createdAt = row.integer(3);
  user.hasPassword = !row.isNull(4);
  user.role = store.isAdminEmail(user.email) ? "admin" : "customer";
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
  if (!isHex(token, 64)) return std::optional<User>();
  TRY_ASSIGN(auto row, store.db->queryOne(
      "SELECT u.id, u.email, u.name, u.created_at, u.password_hash FROM sessions s "
      "JOIN users u ON u.id = s.user_id WHERE s.token_hash = ? AND s.expires_at > ?",
      {sha256Hex(token), nowMillis()}));
  if (!row) return std::optional<User>();
  return std::optional<User>(userFromRow(store, *row));
}

Result<std::string> createSession(Store& store, int64_t userId) {
  std::string token = randomHex(32);  // 256 random bits
  int64_t now = nowMillis();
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

Result<User> findOrCreateUser(Store& store, const std::string& email, const std::string& name) {
  Database::Transaction transaction(*store.db);
  TRY_STATUS(transaction.begin());
  TRY_ASSIGN(auto existing, findUserByEmail(store, email));
  if (existing) return *existing;
  TRY_ASSIGN(int64_t id, store.db->insert(
      "INSERT INTO users (email, name, password_hash, created_at) VALUES (?, ?, NULL, ?)",
      {email, name, nowMillis()}));
  TRY_STATUS(transaction.commit());
  TRY_ASSIGN(auto user, findUserById(store, id));
  if (!user) return serverFault("user vanished after insert");
  return *user;
}

}  // namespace zuvo::store
