#pragma once
// The end of a browser sign-in: the browser is sent back to the launcher that started it, on
// that computer's loopback address, with a one-time proof; the launcher's poll must show the
// proof before it gets the session. A sign-in link passed to someone else completes in their
// browser, which can't reach the starter's loopback address, so the starter gets nothing.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "store/http/message.h"
#include "store/store.h"

namespace zuvo::store {

// The loopback port from the start's body; nothing when it is missing or not a port.
std::optional<int64_t> loopbackPortOf(const nlohmann::json& body);

// Marks the waiting sign-in done for the user (only if it is still waiting and fresh) with a
// new proof; gives the launcher's loopback address that carries it, or nothing when the
// sign-in was no longer waiting. Runs inside the caller's transaction when there is one. A
// sign-in confirmed with the account's password passes that password's version: the poll's
// session is then made only while it is still the account's password.
Result<std::optional<std::string>> completeSignIn(
    Store& store, const std::string& loginId, int64_t userId,
    std::optional<int64_t> passwordVersion = std::nullopt);

// Sends the browser on to the launcher.
void sendToLauncher(Response& response, const std::string& address);

}  // namespace zuvo::store
