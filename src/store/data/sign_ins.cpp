/*
 * Keeps two short-lived tables: sign_ins, with one row per launcher sign-in from add until remove,
 * and provider_sign_ins, with one row per OpenID redirect. A sign-in is waiting while user_id is
 * NULL; complete fills in the user and proof once, and the launcher's poll reads the row with find
 * and consumes it with remove. Provider states go in through addProviderState and are claimed once
 * by takeProviderState. A failure recorded against a state is later read back by login id.
 */
#include "store/data/sign_ins.h"

#include "store/data/transaction.h"

namespace zuvo::store::data {

Result<std::optional<SignIn>> SignInRepository::find(const std::string& loginId) {
  TRY_ASSIGN(
      auto row,
      database_.queryOne(
          "SELECT poll_hash, created_at, user_id, proof_hash, password_version FROM sign_ins "
          "WHERE login_id = ?",
          {loginId}));
  if (!row) return std::optional<SignIn>();
  // Nullable fields start empty and are filled only when the row holds a value, so proofHash stays
  // empty for a sign-in that is still waiting.
  SignIn signIn{row->text(0), row->integer(1), std::nullopt, ""};
  if (!row->isNull(2)) signIn.userId = row->integer(2);
  if (!row->isNull(3)) signIn.proofHash = row->text(3);
  if (!row->isNull(4)) signIn.passwordVersion = row->integer(4);
  return std::optional<SignIn>(signIn);
}

Result<int64_t> SignInRepository::dropOlderThan(int64_t moment) {
  // The comparison is strict: a row created exactly at moment is kept and counted.
  TRY_STATUS(database_.run("DELETE FROM sign_ins WHERE created_at < ?", {moment}));
  TRY_ASSIGN(auto open, database_.queryOne("SELECT COUNT(*) FROM sign_ins"));
  return open ? open->integer(0) : 0;
}

Result<void> SignInRepository::add(const std::string& loginId, const std::string& pollHash,
                                   int64_t now, int64_t loopbackPort) {
  TRY_STATUS(database_.run(
      "INSERT INTO sign_ins (login_id, poll_hash, created_at, user_id, loopback_port) "
      "VALUES (?, ?, ?, NULL, ?)",
      {loginId, pollHash, now, loopbackPort}));
  return {};
}

Result<std::optional<int64_t>> SignInRepository::complete(const std::string& loginId,
                                                          int64_t userId,
                                                          const std::string& proofHash,
                                                          int64_t startedSince,
                                                          std::optional<int64_t> passwordVersion) {
  // Both guards sit in the WHERE clause, so the check and the write are one statement. Of two
  // completions for the same login, the second finds user_id already set and changes 0 rows. A
  // sign-in started before startedSince also changes none.
  TRY_ASSIGN(
      int64_t marked,
      database_.run("UPDATE sign_ins SET user_id = ?, proof_hash = ?, password_version = ? "
                    "WHERE login_id = ? AND user_id IS NULL AND created_at >= ?",
                    {userId, proofHash, passwordVersion ? Value(*passwordVersion) : Value(nullptr),
                     loginId, startedSince}));
  if (marked == 0) return std::optional<int64_t>();
  // The port is read after the update. A sign-in with a NULL port is still marked completed but
  // gives nothing back.
  TRY_ASSIGN(auto row, database_.queryOne("SELECT loopback_port FROM sign_ins WHERE login_id = ?",
                                          {loginId}));
  if (!row || row->isNull(0)) return std::optional<int64_t>();
  return std::optional<int64_t>(row->integer(0));
}

Result<bool> SignInRepository::remove(const std::string& loginId) {
  TRY_ASSIGN(int64_t removed, database_.run("DELETE FROM sign_ins WHERE login_id = ?", {loginId}));
  return removed > 0;
}

Result<void> SignInRepository::addProviderState(const std::string& state,
                                                const ProviderState& values, int64_t dropBefore) {
  // Expired states are cleared on every add, so the table is trimmed without a separate sweep. A
  // repeated state or login id fails the insert on the primary key or the UNIQUE constraint.
  TRY_STATUS(database_.run("DELETE FROM provider_sign_ins WHERE created_at < ?", {dropBefore}));
  TRY_STATUS(database_.run(
      "INSERT INTO provider_sign_ins (state, login_id, nonce, code_verifier, created_at) "
      "VALUES (?, ?, ?, ?, ?)",
      {state, values.loginId, values.nonce, values.codeVerifier, values.createdAt}));
  return {};
}

Result<std::pair<Taken, std::optional<ProviderState>>> SignInRepository::takeProviderState(
    const std::string& state) {
  using Answer = std::pair<Taken, std::optional<ProviderState>>;
  TRY_ASSIGN(auto transaction, Transaction::begin(database_));
  TRY_ASSIGN(auto row,
             database_.queryOne(
                 "SELECT login_id, nonce, code_verifier, created_at, used FROM provider_sign_ins "
                 "WHERE state = ?",
                 {state}));
  if (!row) return Answer{Taken::unknown, std::nullopt};
  // The used flag is checked here for the plain case and again by the update below, which is what
  // settles a race.
  if (row->integer(4) != 0) return Answer{Taken::usedBefore, std::nullopt};
  // Only while still unused: of two callbacks at once (two processes), the second finds it
  // used once the first commits.
  TRY_ASSIGN(
      int64_t marked,
      database_.run("UPDATE provider_sign_ins SET used = 1 WHERE state = ? AND used = 0", {state}));
  if (marked == 0) return Answer{Taken::usedBefore, std::nullopt};
  TRY_STATUS(transaction.commit());
  // The values come from the row read before marking, and the update changed only the used column.
  return Answer{Taken::fresh,
                ProviderState{row->text(0), row->text(1), row->text(2), row->integer(3)}};
}

Result<void> SignInRepository::recordProviderFailure(const std::string& state,
                                                     const std::string& reason) {
  // An unknown state changes no row, and that is not reported as an error.
  TRY_STATUS(
      database_.run("UPDATE provider_sign_ins SET failure = ? WHERE state = ?", {reason, state}));
  return {};
}

Result<std::optional<std::string>> SignInRepository::providerFailure(const std::string& loginId) {
  // login_id is UNIQUE in provider_sign_ins, so at most one row can match.
  TRY_ASSIGN(auto row,
             database_.queryOne(
                 "SELECT failure FROM provider_sign_ins WHERE login_id = ? AND failure IS NOT NULL",
                 {loginId}));
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(row->text(0));
}

}  // namespace zuvo::store::data
