/*
 * Finishes browser sign-ins. loopbackPortOf checks the port a launcher gave at the start.
 * completeSignIn marks the waiting sign-in done and builds the loopback address with a fresh
 * proof, and sendToLauncher redirects the browser there.
 */
#include "store/signin/signin_return.h"

#include "base/json_members.h"
#include "store/shop/crypto.h"
#include "store/shop/text.h"
#include "store/signin/oidc_signin.h"

namespace zuvo::store {

std::optional<int64_t> loopbackPortOf(const nlohmann::json& body) {
  auto port = integerMember(body, "loopback_port");
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  return port;
}

Result<std::optional<std::string>> completeSignIn(Store& store, const std::string& loginId,
                                                  int64_t userId,
                                                  std::optional<int64_t> passwordVersion) {
  // Only the SHA-256 of the proof is stored; the plain 64 hex characters travel only in the
  // returned address.
  std::string proof = randomHex(32);
  // A sign-in started before now minus its lifetime counts as stale, which leaves the port empty.
  TRY_ASSIGN(auto port,
             store.data->signIns.complete(loginId, userId, sha256Hex(proof),
                                          nowMillis() - signInLifetimeMillis, passwordVersion));
  if (!port) return std::optional<std::string>();
  return std::optional<std::string>("http://127.0.0.1:" + std::to_string(*port) +
                                    "/signed-in?login_id=" + loginId + "&proof=" + proof);
}

void sendToLauncher(Response& response, const std::string& address) {
  response.status = 303;
  response.setHeader("Location", address);
  response.setHeader("Cache-Control", "no-store");
  response.setHeader("Referrer-Policy", "no-referrer");
  response.setContent("", "text/plain; charset=utf-8");
}

}  // namespace zuvo::store
