#pragma once
// Browser sign-ins waiting for the launcher's poll, with their one-time proofs, and the
// OpenID state of those that go through the provider. Safe from any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "store/data/database.h"

namespace zuvo::store::data {

struct SignIn {
  std::string pollHash;
  int64_t createdAt = 0;
  std::optional<int64_t> userId;           // set once the browser finished
  std::string proofHash;                   // empty until then
  std::optional<int64_t> passwordVersion;  // of the account, when a password was checked
};

// A sign-in's state at the provider, taken by the one callback that may use it.
struct ProviderState {
  std::string loginId;
  std::string nonce;
  std::string codeVerifier;
  int64_t createdAt = 0;
};

enum class Taken { fresh, unknown, usedBefore };

class SignInRepository {
 public:
  explicit SignInRepository(Database& database) : database_(database) {}

  Result<std::optional<SignIn>> find(const std::string& loginId);
  // Drops the sign-ins started before the moment; gives how many are left.
  Result<int64_t> dropOlderThan(int64_t moment);
  Result<void> add(const std::string& loginId, const std::string& pollHash, int64_t now,
                   int64_t loopbackPort);
  // Marks a sign-in still waiting and started at or after `startedSince` done for the user
  // with the proof; gives its loopback port, or nothing when it was no longer waiting (or
  // has no port).
  Result<std::optional<int64_t>> complete(const std::string& loginId, int64_t userId,
                                          const std::string& proofHash, int64_t startedSince,
                                          std::optional<int64_t> passwordVersion = std::nullopt);
  // False when the sign-in was gone already (another poll took it).
  Result<bool> remove(const std::string& loginId);

  // Drops the provider states made before `dropBefore`, then adds this one.
  Result<void> addProviderState(const std::string& state, const ProviderState& values,
                                int64_t dropBefore);
  // Marks the state used, in one transaction with the check that it was not.
  Result<std::pair<Taken, std::optional<ProviderState>>> takeProviderState(
      const std::string& state);
  Result<void> recordProviderFailure(const std::string& state, const std::string& reason);
  Result<std::optional<std::string>> providerFailure(const std::string& loginId);

 private:
  Database& database_;
};

}  // namespace zuvo::store::data
