#pragma once
// Sign-in through an OpenID provider behind the launcher's sign-in: set-up at start, the
// provider's page for one sign-in, and what the launcher's poll learns of a sign-in that
// failed there. The route the browser comes back to is routes/provider_callback.cpp.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "store/store.h"

namespace zuvo::store {

// A sign-in the person hasn't finished within this time is of no use.
inline constexpr int64_t signInLifetimeMillis = 5 * 60 * 1000;
inline constexpr const char* providerUnreachableText = "ต่อผู้ให้บริการเข้าสู่ระบบไม่ได้ ลองใหม่อีกครั้ง";
// Where the provider sends the browser back, below the store's public address.
inline constexpr const char* providerCallbackPath = "/auth/callback";

// Makes the store's provider from its options, or says in the log that sign-in is
// unverified when none is configured. A failure is the English reason for the command line.
std::expected<void, std::string> setUpSignIn(Store& store);

// Records a provider sign-in for the launcher's login id; gives the provider's sign-in page.
Result<std::string> beginProviderSignIn(Store& store, const std::string& loginId);
// The Thai reason why the provider sign-in of that login id failed, when it did.
Result<std::optional<std::string>> providerSignInFailure(Store& store, const std::string& loginId);

}  // namespace zuvo::store
