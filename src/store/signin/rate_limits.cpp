#include "store/signin/rate_limits.h"

#include "base/text.h"
#include "store/failures.h"

namespace zuvo::store {

namespace {

constexpr int64_t failureWindow = 15 * 60 * 1000;

// Keys of the counts; the prefix keeps the kinds apart.
// One account from one address: the guesser's own lock, after 10.
std::string accountAtPeer(const std::string& email, const std::string& peer) {
  return "pair\n" + email + "\n" + peer;
}
// One address across accounts, sized for many people behind it: 100.
std::string peerKey(const std::string& peer) {
  return "peer\n" + peer;
}
// One account from everywhere: past 10, its checks are slowed down, not refused outright.
std::string accountKey(const std::string& email) {
  return "account\n" + email;
}
// An address that signed in to the account, for 90 days from its latest sign-in.
std::string knownKey(const std::string& email, const std::string& peer) {
  return "known\n" + email + "\n" + peer;
}
constexpr int64_t knownWindow = 90LL * 24 * 60 * 60 * 1000;

bool reached(data::LimitRepository& limits, const std::string& key, int64_t limit, int64_t now) {
  // A database that can't answer refuses the check rather than waving guesses through.
  return limits.reached(key, limit, now, failureWindow).value_or(true);
}

}  // namespace

namespace passwords {

std::optional<Error> refusal(data::LimitRepository& limits, const std::string& email,
                             const std::string& peer, bool take) {
  int64_t now = nowMillis();
  if (reached(limits, accountAtPeer(email, peer), 10, now) ||
      reached(limits, peerKey(peer), 100, now)) {
    return tooManyTries().error();
  }
  // While an account is slowed down, each address it doesn't know gets one check every two
  // seconds of its own. One shared slot would go to whoever asks most often: guessers at a
  // few addresses would take it and keep the owner out. Addresses the account signed in
  // from before aren't slowed at all; guessing there still ends in its own lock above.
  if (take && reached(limits, accountKey(email), 10, now) &&
      !limits.reached(knownKey(email, peer), 1, now, knownWindow).value_or(false) &&
      !limits.take("slowed\n" + email + "\n" + peer, 1, 2000, now).value_or(false)) {
    // Counted as a failure of this address, so rushing ends in its lock sooner rather
    // than costing nothing.
    (void)limits.add(accountAtPeer(email, peer), now, failureWindow);
    return fail(429, "slow_down", "มีการลองรหัสผ่านของบัญชีนี้หลายครั้ง รอสักครู่แล้วลองใหม่").error();
  }
  return std::nullopt;
}

void failed(data::LimitRepository& limits, const std::string& email, const std::string& peer) {
  int64_t now = nowMillis();
  // A count that fails to land is logged by the data layer; the answer stays the same.
  (void)limits.add(accountAtPeer(email, peer), now, failureWindow);
  (void)limits.add(peerKey(peer), now, failureWindow);
  (void)limits.add(accountKey(email), now, failureWindow);
}

void passed(data::LimitRepository& limits, const std::string& email, const std::string& peer) {
  (void)limits.clear(accountAtPeer(email, peer));
  // Known for 90 days from this sign-in.
  (void)limits.clear(knownKey(email, peer));
  (void)limits.add(knownKey(email, peer), nowMillis(), knownWindow);
}

}  // namespace passwords

bool signInStartAllowed(data::LimitRepository& limits, const std::string& peer) {
  // A burst of 120, then one a second: a flood from one address costs the others behind it
  // a moment, not ten minutes.
  return limits.take("starts\n" + peer, 120, 1000, nowMillis()).value_or(false);
}

}  // namespace zuvo::store
