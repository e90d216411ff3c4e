#pragma once
// Accounts and sign-in sessions.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "store/store.h"

namespace zuvo::store {

struct User {
  int64_t id = 0;
  std::string email;
  std::string name;
  std::string role;  // "admin" or "customer"
  int64_t createdAt = 0;
  bool hasPassword = false;

  bool isAdmin() const { return role == "admin"; }
  nlohmann::json toJson() const;
};

// The account as the store shows it, its role from the store's --admin addresses.
User userFrom(const Store& store, const data::Account& account);
Result<std::optional<User>> findUserById(Store& store, int64_t id);
Result<std::optional<User>> findUserByEmail(Store& store, const std::string& email);
// The user that the bearer token belongs to, when the token is known and unexpired.
Result<std::optional<User>> findUserByToken(Store& store, const std::string& token);
// Makes a new session; gives the token (shown once, stored only as its hash).
Result<std::string> createSession(Store& store, int64_t userId);
// The same for a password checked against the account at `passwordVersion`; nothing when
// the password has changed since.
Result<std::optional<std::string>> createPasswordSession(Store& store, int64_t userId,
                                                         int64_t passwordVersion);
// The same inside the caller's transaction.
Result<std::optional<std::string>> createPasswordSessionWithin(Store& store, int64_t userId,
                                                               int64_t passwordVersion);
Result<void> deleteSession(Store& store, const std::string& token);
// The account of that e-mail, made with the name when there is none yet.
Result<User> findOrCreateUser(Store& store, const std::string& email, const std::string& name);

// Lets the account hold the owner's role while its address is named with --admin.
Result<void> markOwnerAccount(Store& store, int64_t userId);
// Says in the log which --admin addresses have an account that may not hold the role.
Result<void> reportUnprovenOwners(Store& store);

// Display names: 1 to 80 characters, one line.
bool isDisplayName(const std::string& name);

}  // namespace zuvo::store
