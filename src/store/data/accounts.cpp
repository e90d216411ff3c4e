/*
 * Reads and writes user accounts, owner marks, sessions and linked sign-in identities through one
 * Database. Every account lookup shares one column list and one row mapper, with only the WHERE
 * clause changing. Sessions are guarded by password_version: setOwnerPassword bumps it and drops
 * sessions inside a transaction, while addSessionWithin locks the row and checks the version
 * before inserting, so a sign-in racing a password change either ends up with its session removed
 * or makes none. Creation uses ON CONFLICT (email) so concurrent registrations of one address
 * yield a single row.
 */
#include "store/data/accounts.h"

#include "store/data/transaction.h"

namespace zuvo::store::data {

namespace {

// Column order is what accountFrom indexes: 0 id, 1 email, 2 name, 3 created_at, 4 password_hash,
// 5 owner flag from EXISTS, 6 password_version. The trailing space lets a WHERE clause be appended
// directly.
constexpr std::string_view accountColumns =
    "SELECT id, email, name, created_at, password_hash, "
    "EXISTS (SELECT 1 FROM owner_accounts o WHERE o.user_id = users.id), password_version "
    "FROM users ";

Account accountFrom(const Row& row) {
  // The EXISTS column comes back as 0 or 1, so any nonzero value marks an owner; the hash is
  // filled in below only when the column isn't NULL.
  Account account{row.integer(0), row.text(1),         row.text(2),   row.integer(3),
                  std::nullopt,   row.integer(5) != 0, row.integer(6)};
  if (!row.isNull(4)) account.passwordHash = row.text(4);
  return account;
}

// The where text is joined into the SQL while param is bound, so the callers here pass only fixed
// clauses.
Result<std::optional<Account>> findOne(Database& database, const std::string& where, Value param) {
  TRY_ASSIGN(auto row, database.queryOne(std::string(accountColumns) + where, {std::move(param)}));
  if (!row) return std::optional<Account>();
  return std::optional<Account>(accountFrom(*row));
}

}  // namespace

Result<std::optional<Account>> AccountRepository::find(int64_t id) {
  return findOne(database_, "WHERE id = ?", id);
}

Result<std::optional<Account>> AccountRepository::findByEmail(const std::string& email) {
  return findOne(database_, "WHERE email = ?", email);
}

Result<std::optional<Account>> AccountRepository::findBySession(const std::string& tokenHash,
                                                                int64_t now) {
  // The session must match the token hash and have expires_at strictly after now; an expired or
  // unknown token gives an empty account, not an error.
  TRY_ASSIGN(
      auto row,
      database_.queryOne(
          std::string(accountColumns) +
              "WHERE id = (SELECT user_id FROM sessions WHERE token_hash = ? AND expires_at > ?)",
          {tokenHash, now}));
  if (!row) return std::optional<Account>();
  return std::optional<Account>(accountFrom(*row));
}

Result<std::vector<Account>> AccountRepository::search(const std::string& pattern, int64_t most) {
  // Without regard to ASCII case on both back ends (SQLite's LIKE ignores it, PostgreSQL's
  // doesn't).
  std::string lowered = pattern;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The pattern goes into LIKE as given, so the caller supplies any wildcards and backslash
  // escapes. At most `most` rows come back, newest first, with id breaking ties between equal
  // creation times.
  TRY_ASSIGN(
      auto rows,
      database_.query(std::string(accountColumns) +
                          "WHERE lower(name) LIKE ? ESCAPE '\\' OR lower(email) LIKE ? ESCAPE '\\' "
                          "ORDER BY created_at DESC, id DESC LIMIT ?",
                      {lowered, lowered, most}));
  std::vector<Account> accounts;
  for (const Row& row : rows) accounts.push_back(accountFrom(row));
  return accounts;
}

Result<int64_t> AccountRepository::count() {
  TRY_ASSIGN(auto row, database_.queryOne("SELECT COUNT(*) FROM users"));
  // COUNT(*) always yields one row; zero is only a fallback.
  return row ? row->integer(0) : 0;
}

Result<int64_t> AccountRepository::create(const std::string& email, const std::string& name,
                                          const std::optional<std::string>& passwordHash,
                                          int64_t now) {
  // An absent hash is stored as NULL, an account with no password.
  Value hash = passwordHash ? Value(*passwordHash) : Value(nullptr);
  return database_.insert(
      "INSERT INTO users (email, name, password_hash, created_at) VALUES (?, ?, ?, ?)",
      {email, name, hash, now});
}

Result<std::optional<int64_t>> AccountRepository::createUnlessTaken(const std::string& email,
                                                                    const std::string& name,
                                                                    const std::string& passwordHash,
                                                                    int64_t now) {
  // One statement: of two processes registering one address at once, one makes it.
  TRY_ASSIGN(int64_t made,
             database_.run(
                 "INSERT INTO users (email, name, password_hash, created_at) VALUES (?, ?, ?, ?) "
                 "ON CONFLICT (email) DO NOTHING",
                 {email, name, passwordHash, now}));
  // run returns the affected row count, so 0 means the email was already taken and no id is
  // returned; otherwise the new id is read back by email.
  if (made == 0) return std::optional<int64_t>();
  TRY_ASSIGN(auto account, findByEmail(email));
  if (!account) return serverFault("account vanished after it was made: " + email);
  return std::optional<int64_t>(account->id);
}

// An existing account is left as it is, name included, and its id is returned just as a new one's
// would be.
Result<int64_t> AccountRepository::findOrCreate(const std::string& email, const std::string& name,
                                                int64_t now) {
  TRY_STATUS(database_.run(
      "INSERT INTO users (email, name, password_hash, created_at) VALUES (?, ?, NULL, ?) "
      "ON CONFLICT (email) DO NOTHING",
      {email, name, now}));
  TRY_ASSIGN(auto account, findByEmail(email));
  if (!account) return serverFault("account vanished after it was made: " + email);
  return account->id;
}

Result<int64_t> AccountRepository::setOwnerPassword(const std::string& email,
                                                    const std::string& name,
                                                    const std::string& passwordHash, int64_t now) {
  // All the steps share one transaction; any failed step returns before commit.
  TRY_ASSIGN(auto transaction, Transaction::begin(database_));
  TRY_ASSIGN(auto existing, findByEmail(email));
  int64_t id = 0;
  if (existing) {
    id = existing->id;
    // A sign-in that checked the old password and hasn't made its session yet then makes
    // none (see addSession).
    TRY_STATUS(database_.run(
        "UPDATE users SET password_hash = ?, password_version = password_version + 1 WHERE id = ?",
        {passwordHash, id}));
    // Whoever held a session before the owner took the account back loses it.
    TRY_STATUS(removeSessions(id));
  } else {
    TRY_ASSIGN(id, create(email, name, passwordHash, now));
  }
  // Both existing and new accounts are marked as owner; a repeat mark changes nothing.
  TRY_STATUS(markOwnerAccount(id, now));
  TRY_STATUS(transaction.commit());
  return id;
}

Result<void> AccountRepository::changeEmail(int64_t id, const std::string& email) {
  TRY_STATUS(database_.run("UPDATE users SET email = ? WHERE id = ?", {email, id}));
  return {};
}

Result<void> AccountRepository::markOwnerAccount(int64_t id, int64_t now) {
  TRY_STATUS(database_.run(
      "INSERT INTO owner_accounts (user_id, since) VALUES (?, ?) ON CONFLICT DO NOTHING",
      {id, now}));
  return {};
}

Result<bool> AccountRepository::addSession(const std::string& tokenHash, int64_t userId,
                                           int64_t now, int64_t expiresAt,
                                           std::optional<int64_t> passwordVersion) {
  // Expired sessions are swept on every add. One expiring exactly at now survives this delete but
  // is already rejected by findBySession.
  TRY_STATUS(database_.run("DELETE FROM sessions WHERE expires_at < ?", {now}));
  constexpr std::string_view insert =
      "INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)";
  // Without a version the session goes in directly, with no check on the account.
  if (!passwordVersion) {
    TRY_STATUS(database_.run(insert, {tokenHash, userId, now, expiresAt}));
    return true;
  }
  TRY_ASSIGN(auto transaction, Transaction::begin(database_));
  TRY_ASSIGN(bool made, addSessionWithin(tokenHash, userId, now, expiresAt, *passwordVersion));
  // A moved-on version returns false without committing, so nothing is inserted.
  if (!made) return false;
  TRY_STATUS(transaction.commit());
  return true;
}

// Must run inside a transaction for the row lock from forUpdate to last until the insert;
// addSession opens one for it.
Result<bool> AccountRepository::addSessionWithin(const std::string& tokenHash, int64_t userId,
                                                 int64_t now, int64_t expiresAt,
                                                 int64_t passwordVersion) {
  // The account's row is held until the session is in: a password change either waits for
  // it and then ends it, or commits first and this finds the version moved on.
  TRY_ASSIGN(auto current,
             database_.queryOne("SELECT 1 FROM users WHERE id = ? AND password_version = ?" +
                                    std::string(database_.forUpdate()),
                                {userId, passwordVersion}));
  // No row means the password version has changed since the caller read it, or the account is
  // gone.
  if (!current) return false;
  TRY_STATUS(database_.run(
      "INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)",
      {tokenHash, userId, now, expiresAt}));
  return true;
}

Result<void> AccountRepository::removeSession(const std::string& tokenHash) {
  TRY_STATUS(database_.run("DELETE FROM sessions WHERE token_hash = ?", {tokenHash}));
  return {};
}

Result<void> AccountRepository::removeSessions(int64_t userId) {
  TRY_STATUS(database_.run("DELETE FROM sessions WHERE user_id = ?", {userId}));
  return {};
}

Result<std::optional<int64_t>> AccountRepository::linkedAccount(const std::string& issuer,
                                                                const std::string& subject) {
  TRY_ASSIGN(auto row,
             database_.queryOne("SELECT user_id FROM identities WHERE issuer = ? AND subject = ?",
                                {issuer, subject}));
  // Empty when no account is linked to this issuer and subject pair.
  if (!row) return std::optional<int64_t>();
  return std::optional<int64_t>(row->integer(0));
}

Result<bool> AccountRepository::hasIdentity(int64_t userId) {
  // True when the account has at least one linked identity.
  TRY_ASSIGN(auto row, database_.queryOne("SELECT 1 FROM identities WHERE user_id = ?", {userId}));
  return row.has_value();
}

Result<void> AccountRepository::link(const std::string& issuer, const std::string& subject,
                                     int64_t userId, int64_t now) {
  TRY_STATUS(database_.run(
      "INSERT INTO identities (issuer, subject, user_id, created_at) VALUES (?, ?, ?, ?)",
      {issuer, subject, userId, now}));
  return {};
}

}  // namespace zuvo::store::data
