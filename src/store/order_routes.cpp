// Orders paid by PromptPay with a slip picture: the customer's list and new orders, the
// automatic slip check, slip pictures, and the owner's review (stats, list, approve, reject).

#include "store/crypto.h"
#include "store/download.h"
#include "store/exchange.h"
#include "store/files.h"
#include "store/games.h"
#include "store/pictures.h"
#include "store/routes.h"
#include "store/slip_check.h"
#include "store/text.h"

namespace zuvo::store {

namespace {

// The limit applies to the decoded bytes, not to the base64 text in the body.
constexpr size_t largestSlip = 4 * 1024 * 1024;  // what the launcher reads back of a slip
// Counted in characters by utf8Length, not in bytes.
constexpr int64_t longestNote = 500;

// Readers index rows by these positions: 0 id, 6 status, 12 user_id, 13 slip_mime, 14 slip_file,
// and so on. Reordering the list breaks customerOrderJson, adminOrderJson, slip and decide.
// COALESCE falls back to the title stored with the order when the game row is gone.
constexpr std::string_view orderColumns =
    "o.id, o.created_at, o.game_id, COALESCE(g.title, o.game_title), o.kind, o.amount, "
    "o.status, o.note, o.auto_note, o.decided_at, u.name, u.email, o.user_id, o.slip_mime, "
    "o.slip_file";
// The users join is inner, so an order only comes back with its user row; the games join is left
// so orders for deleted games still appear. The spaces at both ends let this string sit between
// the column list and the WHERE clause.
constexpr std::string_view orderJoins =
    " FROM orders o JOIN users u ON u.id = o.user_id LEFT JOIN games g ON g.id = o.game_id ";

// Only columns 0 to 7 reach the customer. The automatic note, the user fields and the slip fields
// are left out.
json customerOrderJson(const Row& row) {
  return {{"id", row.integer(0)},     {"created_at", row.integer(1)}, {"game_id", row.text(2)},
          {"game_title", row.text(3)}, {"kind", row.text(4)},        {"amount", money(row.real(5))},
          {"status", row.text(6)},    {"note", row.text(7)}};
}

json adminOrderJson(const Row& row) {
  json order = customerOrderJson(row);
  order["auto_note"] = row.text(8);
  // Pending orders carry a null decided_at (placeOrder stores null for them), so JSON null marks
  // an undecided order.
  order["decided_at"] = row.isNull(9) ? json(nullptr) : json(row.integer(9));
  order["user_name"] = row.text(10);
  order["user_email"] = row.text(11);
  order["user_id"] = row.integer(12);
  return order;
}

// The same message answers both ownership checks in placeOrder.
constexpr const char* ownedMessage = "คุณมีเกมนี้อยู่แล้ว";

// A licence, or an approved order whose licence is still being written.
Result<bool> ownsGame(Store& store, int64_t userId, const std::string& gameId) {
  // The numbered parameters are reused in both halves. The final LIMIT 1 caps the compound at one
  // row, so a licence or an approved order each make the result true.
  TRY_ASSIGN(auto found, store.db->queryOne(
      "SELECT 1 FROM licenses WHERE user_id = ?1 AND game_id = ?2 UNION ALL "
      "SELECT 1 FROM orders WHERE user_id = ?1 AND game_id = ?2 AND status = 'approved' LIMIT 1",
      {userId, gameId}));
  return found.has_value();
}

Result<Row> loadOrder(Store& store, int64_t id) {
  TRY_ASSIGN(auto row, store.db->queryOne(
      "SELECT " + std::string(orderColumns) + std::string(orderJoins) + "WHERE o.id = ?", {id}));
  // An unknown id comes back as a not-found failure, so callers can simply TRY this.
  if (!row) return notFound("ไม่พบคำสั่งซื้อนี้");
  return *row;
}

std::optional<int64_t> orderId(const std::string& text) {
  // Only 1 to 15 ASCII digits pass. That keeps stoll from throwing or overflowing, since 15 digits
  // stay far below the int64 maximum. Signs are refused, while leading zeros are accepted ("007"
  // reads as 7).
  if (text.empty() || text.size() > 15) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::stoll(text);
}

Result<json> myOrders(Exchange& exchange) {
  TRY_ASSIGN(User user, exchange.user());
  // Newest first, with the id breaking ties between equal timestamps, and at most 1000 rows.
  TRY_ASSIGN(auto rows, exchange.store.db->query("SELECT " + std::string(orderColumns) +
                                               std::string(orderJoins) +
                                               "WHERE o.user_id = ? ORDER BY o.created_at DESC, "
                                               "o.id DESC LIMIT 1000",
                                           {user.id}));
  json list = json::array();
  for (const Row& row : rows) list.push_back(customerOrderJson(row));
  return json{{"orders", list}};
}

// Callers pass only a sniffed JPEG, PNG or WebP type, so the fallback covers image/jpeg.
std::string extensionFor(const std::string& mime) {
  if (mime == "image/png") return ".png";
  if (mime == "image/webp") return ".webp";
  return ".jpg";
}

// The slip check: a slip whose bytes came with an earlier order is refused; with automatic
// approval (a demo store's) a slip that reads as a whole picture of a slip's size is
// accepted; every other order waits for the owner.
Result<json> placeOrder(Exchange& exchange) {
  TRY_ASSIGN(User user, exchange.user());
  TRY_ASSIGN(json body, exchange.body());
  std::string gameId = textMember(body, "game_id").value_or("");
  std::string kind = textMember(body, "kind").value_or("");
  std::string claimedMime = textMember(body, "slip_mime").value_or("");
  // "lifetime" is the only kind accepted.
  if (kind != "lifetime") return badRequest("รูปแบบการซื้อไม่ถูกต้อง");

  TRY_ASSIGN(auto game, findGame(exchange.store, gameId));
  // An unpublished game answers exactly as a missing one does.
  if (!game || !game->published) return notFound("ไม่พบเกมนี้");
  if (!game->onSale()) return fail(400, "not_on_sale", "เกมนี้ยังไม่เปิดขาย");
  if (game->free()) return fail(400, "free", "เกมนี้แจกฟรี กดรับได้เลย");
  // This early check refuses a buyer who already owns the game before any slip is decoded or
  // written.
  TRY_ASSIGN(bool owned, ownsGame(exchange.store, user.id, game->id));
  if (owned) return fail(409, "owned", ownedMessage);

  // The claimed type only gates the request. What is stored and later served is the sniffed type
  // in mime.
  if (claimedMime != "image/jpeg" && claimedMime != "image/png" && claimedMime != "image/webp") {
    return fail(415, "not_picture", "สลิปต้องเป็นรูป JPG PNG หรือ WebP");
  }
  auto slip = base64Decode(textMember(body, "slip_b64").value_or(""));
  if (!slip || slip->empty()) return badRequest("รูปสลิปไม่ถูกต้อง");
  // The size is checked after decoding, once the base64 has been turned into bytes.
  if (slip->size() > largestSlip) return fail(413, "too_large", "รูปสลิปใหญ่เกิน 4 MB");
  auto mime = sniffPicture(*slip);
  // sniffPicture recognises GIF, but a GIF slip is refused here.
  if (!mime || *mime == "image/gif") return fail(415, "not_picture", "สลิปต้องเป็นรูป JPG PNG หรือ WebP");

  // The slip is on disk before any row names it; the same bytes share one file.
  std::string digest = sha256Hex(*slip);
  // The file is named by the SHA-256 of its bytes, so a resubmitted slip maps to the existing file
  // and is not written again. A file written here whose order insert then fails is removed by
  // removeLeftovers at the next start, because no order row names it.
  std::string file = digest + extensionFor(*mime);
  std::error_code error;
  if (!std::filesystem::exists(exchange.store.slipsDir() / file, error)) {
    TRY_STATUS(writeFileDurably(exchange.store.slipsDir() / file, *slip));
  }

  // One timestamp serves created_at, decided_at and the licence's granted_at.
  int64_t now = nowMillis();
  Database::Transaction transaction(*exchange.store.db);
  TRY_STATUS(transaction.begin());
  // Asked again inside the transaction: two orders for one game racing past the check above
  // would otherwise both be approved.
  TRY_ASSIGN(bool ownedNow, ownsGame(exchange.store, user.id, game->id));
  if (ownedNow) return fail(409, "owned", ownedMessage);
  // Any earlier order with the same bytes counts, whatever its customer or status. The lowest id
  // is the one cited, for example "#12" in the automatic note.
  TRY_ASSIGN(auto earlier, exchange.store.db->queryOne(
      "SELECT id FROM orders WHERE slip_sha256 = ? ORDER BY id LIMIT 1", {digest}));
  std::string status = "pending";
  std::string note;
  std::string autoNote;
  if (earlier) {
    status = "rejected";
    note = "สลิปนี้เคยส่งมาแล้ว ใช้สลิปของการโอนครั้งนี้แทน";
    autoNote = "สลิปซ้ำกับคำสั่งซื้อ #" + std::to_string(earlier->integer(0));
  } else if (exchange.store.options.autoApprove) {
    auto size = readPictureSize(*slip);
    if (size && isSlipSize(*size)) {
      status = "approved";
      autoNote = "อนุมัติอัตโนมัติ สลิปไม่ซ้ำกับคำสั่งซื้อก่อนหน้า";
    } else {
      autoNote = "ระบบอนุมัติอัตโนมัติไม่อนุมัติ: รูปสลิปเปิดไม่ได้หรือขนาดไม่ใช่สลิป รอแอดมินตรวจ";
    }
  } else {
    autoNote = "สลิปไม่ซ้ำ แต่ระบบอนุมัติอัตโนมัติปิดอยู่ รอแอดมินตรวจยอดเงิน";
  }
  // Orders rejected as duplicates and orders approved automatically are both decided now; only
  // pending orders get null.
  Value decidedAt = status == "pending" ? Value(nullptr) : Value(now);
  // The title and price are copied into the order, so later edits to the game leave the order
  // unchanged, and the COALESCE in orderColumns can fall back to this title.
  TRY_ASSIGN(int64_t id, exchange.store.db->insert(
      "INSERT INTO orders (user_id, game_id, game_title, kind, amount, status, note, auto_note, "
      "slip_sha256, slip_mime, slip_file, created_at, decided_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {user.id, game->id, game->title, kind, *game->price, status, note, autoNote, digest, *mime,
       file, now, decidedAt}));
  // The licence is written in the same transaction as the approved order, so either both are
  // committed or neither is.
  if (status == "approved") {
    TRY_STATUS(exchange.store.db->run(
        "INSERT OR IGNORE INTO licenses (user_id, game_id, kind, order_id, granted_at) "
        "VALUES (?, ?, ?, ?, ?)",
        {user.id, game->id, kind, id, now}));
  }
  TRY_STATUS(transaction.commit());
  // Reloaded after commit so the answer has the same shape as the entries in myOrders.
  TRY_ASSIGN(Row row, loadOrder(exchange.store, id));
  return json{{"order", customerOrderJson(row)}};
}

// The slip picture, for the order's owner or an admin only.
Result<json> slip(Exchange& exchange) {
  TRY_ASSIGN(User user, exchange.user());
  // capture(1) is the ([^/]+) group of the route. Anything that is not an order id is answered as
  // not found.
  auto id = orderId(exchange.capture(1));
  if (!id) return notFound("ไม่พบคำสั่งซื้อนี้");
  TRY_ASSIGN(Row order, loadOrder(exchange.store, *id));
  // Someone else's order looks exactly like a missing one.
  if (order.integer(12) != user.id && !user.isAdmin()) return notFound("ไม่พบคำสั่งซื้อนี้");
  std::string file = order.text(14);
  // A name holding '/' could reach outside the slips folder, so it is refused, as is an empty
  // name.
  if (file.find('/') != std::string::npos || file.empty()) return serverFault("bad slip file name");
  // The order's stored, sniffed type is the content type that is sent.
  TRY_STATUS(streamFile(exchange, exchange.store.slipsDir() / file, "", order.text(13)));
  // nosniff holds the browser to the declared type, and no-store keeps the private slip out of
  // caches.
  exchange.response.set_header("X-Content-Type-Options", "nosniff");
  exchange.response.set_header("Cache-Control", "private, no-store");
  return answered();
}

Result<json> stats(Exchange& exchange) {
  TRY_STATUS(exchange.admin());
  TRY_ASSIGN(auto pending, exchange.store.db->queryOne("SELECT COUNT(*) FROM orders WHERE status = 'pending'"));
  TRY_ASSIGN(auto users, exchange.store.db->queryOne("SELECT COUNT(*) FROM users"));
  TRY_ASSIGN(auto games, exchange.store.db->queryOne("SELECT COUNT(*) FROM games"));
  // Each COUNT(*) query always yields exactly one row, which is why the results are dereferenced
  // without a check.
  return json{{"pending_orders", pending->integer(0)},
              {"users", users->integer(0)},
              {"games", games->integer(0)}};
}

// Pending orders oldest first (the review queue); the others newest first.
Result<json> adminOrders(Exchange& exchange) {
  TRY_STATUS(exchange.admin());
  // A missing status parameter means the review queue.
  std::string status = exchange.request.get_param_value("status");
  if (status.empty()) status = "pending";
  std::string sql = "SELECT " + std::string(orderColumns) + std::string(orderJoins);
  if (status == "pending") {
    sql += "WHERE o.status = 'pending' ORDER BY o.created_at, o.id LIMIT 1000";
  } else if (status == "approved" || status == "rejected") {
    sql += "WHERE o.status = ?1 ORDER BY o.created_at DESC, o.id DESC LIMIT 1000";
  } else if (status == "all") {
    // The comparison is always true. It binds ?1 so that the approved, rejected and all branches
    // share the parameterised query call below.
    sql += "WHERE ?1 = 'all' ORDER BY o.created_at DESC, o.id DESC LIMIT 1000";
  } else {
    return badRequest("สถานะต้องเป็น pending approved rejected หรือ all");
  }
  // The pending query has no placeholder, so it is run without parameters.
  TRY_ASSIGN(auto rows, status == "pending" ? exchange.store.db->query(sql)
                                             : exchange.store.db->query(sql, {status}));
  json list = json::array();
  for (const Row& row : rows) list.push_back(adminOrderJson(row));
  return json{{"orders", list}};
}

Result<json> decide(Exchange& exchange, bool approve) {
  TRY_STATUS(exchange.admin());
  auto id = orderId(exchange.capture(1));
  if (!id) return notFound("ไม่พบคำสั่งซื้อนี้");
  std::string note;
  // Only a rejection reads a note. An approval writes an empty note, replacing any earlier one.
  if (!approve) {
    json body = json::object();
    // An empty body is allowed and means no note.
    if (!exchange.request.body.empty()) {
      TRY_ASSIGN(body, exchange.body());
    }
    // A note that is present but not a string is refused instead of being treated as missing.
    if (body.contains("note") && !body["note"].is_string()) return badRequest("เหตุผลไม่ถูกต้อง");
    note = trim(textMember(body, "note").value_or(""));
    int64_t length = utf8Length(note);
    // A negative length from utf8Length is refused along with notes that are too long or that
    // isCleanText rejects.
    if (length < 0 || length > longestNote || !isCleanText(note, true)) {
      return badRequest("เหตุผลยาวได้ไม่เกิน 500 ตัวอักษร");
    }
  }
  int64_t now = nowMillis();
  Database::Transaction transaction(*exchange.store.db);
  TRY_STATUS(transaction.begin());
  // The order is read inside the transaction, so the pending check and the update below belong to
  // one unit.
  TRY_ASSIGN(Row order, loadOrder(exchange.store, *id));
  // A decided order cannot be decided again, so approving twice or rejecting after approval
  // answers 409.
  if (order.text(6) != "pending") return fail(409, "decided", "คำสั่งซื้อนี้ตัดสินไปแล้ว");
  // One approved order per customer and game: a second one waiting for review is rejected.
  bool owned = false;
  if (approve) {
    // This order is still pending, so ownsGame does not count it. Only a licence or another
    // approved order does. Rejecting needs no ownership check.
    TRY_ASSIGN(owned, ownsGame(exchange.store, order.integer(12), order.text(2)));
  }
  if (owned) {
    return fail(409, "owned", "ลูกค้ามีเกมนี้อยู่แล้ว ปฏิเสธคำสั่งซื้อนี้แทน");
  }
  TRY_STATUS(exchange.store.db->run(
      "UPDATE orders SET status = ?, note = ?, decided_at = ? WHERE id = ?",
      {std::string(approve ? "approved" : "rejected"), note, now, *id}));
  if (approve) {
    // The licence takes its kind from the order's column 4, and its order_id links it back to this
    // order.
    TRY_STATUS(exchange.store.db->run(
        "INSERT OR IGNORE INTO licenses (user_id, game_id, kind, order_id, granted_at) "
        "VALUES (?, ?, ?, ?, ?)",
        {order.integer(12), order.text(2), order.text(4), *id, now}));
  }
  TRY_STATUS(transaction.commit());
  TRY_ASSIGN(Row decided, loadOrder(exchange.store, *id));
  return json{{"order", adminOrderJson(decided)}};
}

}  // namespace

// The two admin decision routes share decide. The ([^/]+) groups accept any segment, and orderId
// turns anything that is not a number into not found.
void addOrderRoutes(Router& server, Store& store) {
  addRoute(server, store, Method::get, "/api/orders", myOrders);
  addRoute(server, store, Method::post, "/api/orders", placeOrder);
  addRoute(server, store, Method::get, "/api/orders/([^/]+)/slip", slip);
  addRoute(server, store, Method::get, "/api/admin/stats", stats);
  addRoute(server, store, Method::get, "/api/admin/orders", adminOrders);
  addRoute(server, store, Method::post, "/api/admin/orders/([^/]+)/approve",
           [](Exchange& exchange) { return decide(exchange, true); });
  addRoute(server, store, Method::post, "/api/admin/orders/([^/]+)/reject",
           [](Exchange& exchange) { return decide(exchange, false); });
}

}  // namespace zuvo::store
