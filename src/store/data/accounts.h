#pragma once
// Accounts, their sessions, the owner accounts and the provider identities linked to them.
// Safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/data/database.h"

namespace zuvo::store::data {

struct Account {
  int64_t id = 0;
  std::string email;
  std::string name;
  int64_t createdAt = 0;
  std::optional<std::string> passwordHash;
  bool ownerAccount = false;    // made or taken over by the owner, or vouched for by the provider
  int64_t passwordVersion = 0;  // counts the owner's password changes
};

class AccountRepository {
 public:
  explicit AccountRepository(Database& database) : database_(database) {}

  Result<std::optional<Account>> find(int64_t id);
  Result<std::optional<Account>> findByEmail(const std::string& email);
  // The account of an unexpired session.
  Result<std::optional<Account>> findBySession(const std::string& tokenHash, int64_t now);
  // Accounts whose name or address matches the LIKE pattern (backslash escapes), newest
  // first.
  Result<std::vector<Account>> search(const std::string& pattern, int64_t most);
  Result<int64_t> count();

  // Makes an account; gives its id. Runs inside the caller's transaction.
  Result<int64_t> create(const std::string& email, const std::string& name,
                         const std::optional<std::string>& passwordHash, int64_t now);
  // Makes an account unless the address has one (one statement, so two processes can't both
  // make it); gives the new id, or nothing when taken.
  Result<std::optional<int64_t>> createUnlessTaken(const std::string& email,
                                                   const std::string& name,
                                                   const std::string& passwordHash, int64_t now);
  // The id of the address's account, made without a password when missing.
  Result<int64_t> findOrCreate(const std::string& email, const std::string& name, int64_t now);
  // Sets the password of the address's owner account (made when missing), marks it an owner
  // account and ends its sessions, in one transaction; gives its id.
  Result<int64_t> setOwnerPassword(const std::string& email, const std::string& name,
                                   const std::string& passwordHash, int64_t now);
  Result<void> changeEmail(int64_t id, const std::string& email);
  Result<void> markOwnerAccount(int64_t id, int64_t now);

  // Adds a session and drops the expired ones. A session earned with a password passes the
  // account's passwordVersion as it was checked: if the password changed since, no session
  // is made and the answer is false (one transaction).
  Result<bool> addSession(const std::string& tokenHash, int64_t userId, int64_t now,
                          int64_t expiresAt, std::optional<int64_t> passwordVersion = std::nullopt);
  // The same inside the caller's transaction.
  Result<bool> addSessionWithin(const std::string& tokenHash, int64_t userId, int64_t now,
                                int64_t expiresAt, int64_t passwordVersion);
  Result<void> removeSession(const std::string& tokenHash);
  Result<void> removeSessions(int64_t userId);

  Result<std::optional<int64_t>> linkedAccount(const std::string& issuer,
                                               const std::string& subject);
  Result<bool> hasIdentity(int64_t userId);
  Result<void> link(const std::string& issuer, const std::string& subject, int64_t userId,
                    int64_t now);

 private:
  Database& database_;
};

}  // namespace zuvo::store::data
