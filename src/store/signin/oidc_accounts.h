#pragma once
// The store account behind an identity that an OpenID provider vouched for.

#include <string>

#include "store/shop/users.h"
#include "store/signin/oidc_token.h"

namespace zuvo::store {

struct ProviderSignIn {
  User user;
  std::string launcherAddress;  // where the browser goes on, with the launcher's proof
};

// Finds the account linked to the provider's subject, or links or makes one by the verified
// e-mail address, then marks the launcher's waiting sign-in done; all or nothing. An account
// that has a password is never joined to an identity by its address alone. Failures carry a
// Thai message for the person.
Result<ProviderSignIn> signInIdentity(Store& store, const std::string& issuer,
                                      const oidc::Identity& identity, const std::string& loginId);

}  // namespace zuvo::store
