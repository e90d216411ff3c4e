/*
 * Reads and writes orders and licences through a Database, building SQL text with ? placeholders.
 * Every order read goes through the shared orderSelect, and orderFrom maps its columns by
 * position. place and decide are the writers. Each opens a Transaction, takes lockKey locks,
 * checks ownership through owns, writes the order row and, on approval, adds the licence through
 * grant before committing. An error or early answer returns before the commit.
 */
#include "store/data/orders.h"

#include "store/data/transaction.h"

namespace zuvo::store::data {

namespace {

// Held while a transaction decides whether a customer owns a game.
std::string ownershipKey(int64_t userId, const std::string& gameId) {
  // Place and decide build this same key for a customer and game, so their transactions for that
  // pair wait on each other. For user 42 and game "g1" the key is "owns\n42\ng1".
  return "owns\n" + std::to_string(userId) + "\n" + gameId;
}

}  // namespace

namespace {

// orderFrom reads columns by index, so their order here must match it. The inner JOIN on users
// leaves out orders whose customer row is gone. The LEFT JOIN keeps orders whose game is gone, and
// COALESCE then falls back to the stored title. The trailing space lets callers append WHERE
// directly.
constexpr std::string_view orderSelect =
    "SELECT o.id, o.created_at, o.game_id, COALESCE(g.title, o.game_title), o.kind, o.amount, "
    "o.status, o.note, o.auto_note, o.decided_at, u.name, u.email, o.user_id, o.slip_mime, "
    "o.slip_file FROM orders o JOIN users u ON u.id = o.user_id "
    "LEFT JOIN games g ON g.id = o.game_id ";

Order orderFrom(const Row& row) {
  Order order;
  order.id = row.integer(0);
  order.createdAt = row.integer(1);
  order.gameId = row.text(2);
  order.gameTitle = row.text(3);
  order.kind = row.text(4);
  order.amount = row.real(5);
  order.status = row.text(6);
  order.note = row.text(7);
  order.autoNote = row.text(8);
  // decided_at stays NULL while an order is pending, so decidedAt stays empty for those.
  if (!row.isNull(9)) order.decidedAt = row.integer(9);
  order.userName = row.text(10);
  order.userEmail = row.text(11);
  order.userId = row.integer(12);
  order.slipMime = row.text(13);
  order.slipFile = row.text(14);
  return order;
}

std::vector<Order> ordersFrom(const std::vector<Row>& rows) {
  std::vector<Order> orders;
  orders.reserve(rows.size());
  for (const Row& row : rows) orders.push_back(orderFrom(row));
  return orders;
}

}  // namespace

Result<std::optional<Order>> OrderRepository::find(int64_t id) {
  TRY_ASSIGN(auto row, database_.queryOne(std::string(orderSelect) + "WHERE o.id = ?", {id}));
  if (!row) return std::optional<Order>();
  return std::optional<Order>(orderFrom(*row));
}

Result<std::vector<Order>> OrderRepository::ofUser(int64_t userId, int64_t most) {
  TRY_ASSIGN(auto rows, database_.query(
                            std::string(orderSelect) +
                                "WHERE o.user_id = ? ORDER BY o.created_at DESC, o.id DESC LIMIT ?",
                            {userId, most}));
  return ordersFrom(rows);
}

Result<std::vector<Order>> OrderRepository::withStatus(const std::optional<std::string>& status,
                                                       int64_t most) {
  std::string sql(orderSelect);
  if (!status) {
    sql += "ORDER BY o.created_at DESC, o.id DESC LIMIT ?";
    TRY_ASSIGN(auto rows, database_.query(sql, {most}));
    return ordersFrom(rows);
  }
  // Pending orders come out oldest first so the queue is worked in arrival order. Ties on
  // created_at are broken by id in both directions.
  sql += *status == "pending" ? "WHERE o.status = ? ORDER BY o.created_at, o.id LIMIT ?"
                              : "WHERE o.status = ? ORDER BY o.created_at DESC, o.id DESC LIMIT ?";
  TRY_ASSIGN(auto rows, database_.query(sql, {*status, most}));
  return ordersFrom(rows);
}

Result<int64_t> OrderRepository::countPending() {
  TRY_ASSIGN(auto row, database_.queryOne("SELECT COUNT(*) FROM orders WHERE status = 'pending'"));
  // COUNT(*) gives one row; the 0 only covers a query that returned none.
  return row ? row->integer(0) : 0;
}

Result<std::vector<std::string>> OrderRepository::pendingGames(int64_t userId) {
  TRY_ASSIGN(auto rows,
             database_.query(
                 "SELECT DISTINCT game_id FROM orders WHERE user_id = ? AND status = 'pending'",
                 {userId}));
  std::vector<std::string> games;
  for (const Row& row : rows) games.push_back(row.text(0));
  return games;
}

Result<bool> OrderRepository::anyForGame(const std::string& gameId) {
  TRY_ASSIGN(auto row,
             database_.queryOne("SELECT 1 FROM orders WHERE game_id = ? LIMIT 1", {gameId}));
  // Only existence matters, so LIMIT 1 stops at the first matching order.
  return row.has_value();
}

Result<std::vector<std::string>> OrderRepository::slipFiles() {
  TRY_ASSIGN(auto rows, database_.query("SELECT DISTINCT slip_file FROM orders"));
  std::vector<std::string> files;
  for (const Row& row : rows) files.push_back(row.text(0));
  return files;
}

Result<std::optional<Order>> OrderRepository::sentBefore(int64_t userId, const std::string& gameId,
                                                         const std::string& slipSha256) {
  TRY_ASSIGN(auto row, database_.queryOne(std::string(orderSelect) +
                                              "WHERE o.slip_sha256 = ? AND o.user_id = ? AND "
                                              "o.game_id = ? ORDER BY o.id LIMIT 1",
                                          {slipSha256, userId, gameId}));
  if (!row) return std::optional<Order>();
  return std::optional<Order>(orderFrom(*row));
}

Result<std::optional<Order>> OrderRepository::place(
    const NewOrder& order,
    const std::function<OrderDecision(std::optional<int64_t> earlierWithSlip)>& decide) {
  TRY_ASSIGN(auto transaction, Transaction::begin(database_));
  // Asked inside the transaction, with the customer's game and the slip held: two orders
  // racing past the caller's check (on two processes, say) would otherwise both be approved,
  // or one slip pay for two.
  TRY_STATUS(database_.lockKey(ownershipKey(order.userId, order.gameId)));
  // The slip key does not depend on the customer. Two orders sending the same slip, even for
  // different customers or games, take turns here, so the earliest-with-slip lookup below sees the
  // other's order.
  TRY_STATUS(database_.lockKey("slip\n" + order.slipSha256));
  // A customer whose answer was lost sends the same order again; a second row would be
  // refused as a duplicate of the first and tell them their payment failed.
  TRY_ASSIGN(auto first, sentBefore(order.userId, order.gameId, order.slipSha256));
  // The earlier order is returned unchanged; committing only ends a transaction that wrote
  // nothing.
  if (first) {
    TRY_STATUS(transaction.commit());
    return first;
  }
  TRY_ASSIGN(bool owned, owns(order.userId, order.gameId));
  // An owned game returns before the commit, with nothing written.
  if (owned) return std::optional<Order>();
  TRY_ASSIGN(auto earlier,
             database_.queryOne("SELECT id FROM orders WHERE slip_sha256 = ? ORDER BY id LIMIT 1",
                                {order.slipSha256}));
  // decide is told the id of the earliest order with this slip from any customer or game, or
  // nothing. A retry by the same customer and game was already answered above.
  OrderDecision decision =
      decide(earlier ? std::optional<int64_t>(earlier->integer(0)) : std::nullopt);
  // decided_at stays NULL only for pending orders; approved and rejected ones count as decided
  // when placed. placed.decidedAt below follows the same rule.
  Value decidedAt = decision.status == "pending" ? Value(nullptr) : Value(order.createdAt);
  auto inserted = database_.insert(
      "INSERT INTO orders (user_id, game_id, game_title, kind, amount, status, note, auto_note, "
      "slip_sha256, slip_mime, slip_file, created_at, decided_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {order.userId, order.gameId, order.gameTitle, order.kind, order.amount, decision.status,
       decision.note, decision.autoNote, order.slipSha256, order.slipMime, order.slipFile,
       order.createdAt, decidedAt});
  // The unique index on approved orders is the last word on ownership.
  if (!inserted) {
    // A conflict from the insert is answered like an owned game: no order.
    if (isConflict(inserted.error())) return std::optional<Order>();
    return std::unexpected(inserted.error());
  }
  int64_t id = *inserted;
  if (decision.status == "approved") {
    // The licence is written inside the same transaction, so it is committed together with the
    // approved order or not at all.
    TRY_STATUS(grant(order.userId, order.gameId, order.kind, id, order.createdAt));
  }
  TRY_STATUS(transaction.commit());
  // The answer is what was written: reading it back after the commit could fail and tell
  // the customer an order failed that stands.
  Order placed;
  placed.id = id;
  placed.createdAt = order.createdAt;
  placed.gameId = order.gameId;
  placed.gameTitle = order.gameTitle;
  placed.kind = order.kind;
  placed.amount = order.amount;
  placed.status = decision.status;
  placed.note = decision.note;
  placed.autoNote = decision.autoNote;
  if (decision.status != "pending") placed.decidedAt = order.createdAt;
  placed.userId = order.userId;
  placed.slipMime = order.slipMime;
  placed.slipFile = order.slipFile;
  return std::optional<Order>(std::move(placed));
}

Result<Decided> OrderRepository::approve(int64_t id, int64_t now) {
  // An approval carries an empty note.
  return decide(id, true, "", now);
}

Result<Decided> OrderRepository::reject(int64_t id, const std::string& note, int64_t now) {
  return decide(id, false, note, now);
}

Result<Decided> OrderRepository::decide(int64_t id, bool approve, const std::string& note,
                                        int64_t now) {
  TRY_ASSIGN(auto transaction, Transaction::begin(database_));
  // The order's row is held first, so of two owners deciding at once the second waits and
  // then finds it decided.
  TRY_ASSIGN(auto held, database_.queryOne("SELECT user_id, game_id FROM orders WHERE id = ?" +
                                               std::string(database_.forUpdate()),
                                           {id}));
  // An unknown id returns before anything is written.
  if (!held) return Decided::missing;
  // Same key as place, so a new order for this customer and game waits until this decision
  // commits.
  TRY_STATUS(database_.lockKey(ownershipKey(held->integer(0), held->text(1))));
  // The full order is read only once its row and the ownership key are held, so the status checked
  // below is current.
  TRY_ASSIGN(auto order, find(id));
  if (!order) return Decided::missing;
  if (order->status != "pending") return Decided::alreadyDecided;
  // One approved order per customer and game: a second one waiting for review is rejected.
  if (approve) {
    TRY_ASSIGN(bool owned, owns(order->userId, order->gameId));
    if (owned) return Decided::alreadyOwned;
  }
  auto updated = database_.run(
      "UPDATE orders SET status = ?, note = ?, decided_at = ? WHERE id = ? AND status = 'pending'",
      {std::string(approve ? "approved" : "rejected"), note, now, id});
  if (!updated) {
    // A conflict on the update, such as from the unique index on approved orders, is reported as
    // already owned.
    if (isConflict(updated.error())) return Decided::alreadyOwned;
    return std::unexpected(updated.error());
  }
  // The status guard in the WHERE changed no row, so another decision got there first.
  if (*updated == 0) return Decided::alreadyDecided;
  // The licence records this order's id and the decision time.
  if (approve) TRY_STATUS(grant(order->userId, order->gameId, order->kind, id, now));
  TRY_STATUS(transaction.commit());
  return Decided::done;
}

Result<bool> OrderRepository::owns(int64_t userId, const std::string& gameId) {
  // LIMIT 1 applies to the whole UNION ALL. A licence row or an approved order is enough,
  // whichever is found.
  TRY_ASSIGN(
      auto found,
      database_.queryOne(
          "SELECT 1 FROM licenses WHERE user_id = ? AND game_id = ? UNION ALL "
          "SELECT 1 FROM orders WHERE user_id = ? AND game_id = ? AND status = 'approved' LIMIT 1",
          {userId, gameId, userId, gameId}));
  return found.has_value();
}

Result<bool> OrderRepository::hasLicence(int64_t userId, const std::string& gameId) {
  TRY_ASSIGN(auto found,
             database_.queryOne("SELECT 1 FROM licenses WHERE user_id = ? AND game_id = ?",
                                {userId, gameId}));
  return found.has_value();
}

Result<std::vector<Licence>> OrderRepository::licences(int64_t userId) {
  TRY_ASSIGN(auto rows,
             database_.query("SELECT game_id, kind, granted_at FROM licenses WHERE user_id = ?",
                             {userId}));
  std::vector<Licence> licences;
  // Each Licence is filled as game id, kind, then grant time.
  for (const Row& row : rows) licences.push_back({row.text(0), row.text(1), row.integer(2)});
  return licences;
}

Result<void> OrderRepository::grantFree(int64_t userId, const std::string& gameId, int64_t now) {
  // Free grants carry the kind "free" and no order id.
  return grant(userId, gameId, "free", std::nullopt, now);
}

Result<void> OrderRepository::removeLicences(const std::string& gameId) {
  // Opens no transaction of its own; the delete runs on whatever the caller holds.
  TRY_STATUS(database_.run("DELETE FROM licenses WHERE game_id = ?", {gameId}));
  return {};
}

Result<void> OrderRepository::grant(int64_t userId, const std::string& gameId,
                                    const std::string& kind, std::optional<int64_t> orderId,
                                    int64_t now) {
  // A missing order id is stored as NULL.
  Value order = orderId ? Value(*orderId) : Value(nullptr);
  // ON CONFLICT DO NOTHING keeps a licence already held with its first kind and grant time. A
  // repeat grant then succeeds without changing it.
  TRY_STATUS(
      database_.run("INSERT INTO licenses (user_id, game_id, kind, order_id, granted_at) "
                    "VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING",
                    {userId, gameId, kind, order, now}));
  return {};
}

}  // namespace zuvo::store::data
