// Orders paid by PromptPay with a slip picture: the customer's list and new orders, the
// automatic slip check, slip pictures, and the owner's review (stats, list, approve, reject).

#include "store/routes/download.h"
#include "store/routes/exchange.h"
#include "store/routes/routes.h"
#include "store/shop/crypto.h"
#include "store/shop/files.h"
#include "store/shop/games.h"
#include "store/shop/pictures.h"
#include "store/shop/slip_check.h"
#include "store/shop/text.h"

namespace zuvo::store {

namespace {

constexpr size_t largestSlip = 4 * 1024 * 1024;  // what the launcher reads back of a slip
// Counted in UTF-8 characters by utf8Length in decide, not in bytes.
constexpr int64_t longestNote = 500;

// The fields that every customer-facing order answer carries; the amount is passed through
// money().
json customerOrderJson(const data::Order& order) {
  return {{"id", order.id},          {"created_at", order.createdAt},
          {"game_id", order.gameId}, {"game_title", order.gameTitle},
          {"kind", order.kind},      {"amount", money(order.amount)},
          {"status", order.status},  {"note", order.note}};
}

// Adds what only admins see: the automatic note, the decision time (null while undecided), and the
// buyer's name, email and id.
json adminOrderJson(const data::Order& order) {
  json record = customerOrderJson(order);
  record["auto_note"] = order.autoNote;
  record["decided_at"] = order.decidedAt ? json(*order.decidedAt) : json(nullptr);
  record["user_name"] = order.userName;
  record["user_email"] = order.userEmail;
  record["user_id"] = order.userId;
  return record;
}

constexpr const char* ownedMessage = "คุณมีเกมนี้อยู่แล้ว";

// A missing row becomes 404, while a store failure propagates as it is.
Result<data::Order> loadOrder(Store& store, int64_t id) {
  TRY_ASSIGN(auto order, store.data->orders.find(id));
  if (!order) return notFound("ไม่พบคำสั่งซื้อนี้");
  return *order;
}

std::optional<int64_t> orderId(const std::string& text) {
  // Only digits, at most 15 of them, are accepted, so stoll can neither throw nor overflow. For
  // example, "", "-1", "+3" and "12a" give nullopt, and "007" gives 7.
  if (text.empty() || text.size() > 15) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::stoll(text);
}

Result<json> myOrders(Exchange& exchange) {
  TRY_ASSIGN(User user, exchange.user());
  // At most 1000 orders, in whatever order ofUser returns them.
  TRY_ASSIGN(auto orders, exchange.store.data->orders.ofUser(user.id, 1000));
  json list = json::array();
  for (const data::Order& order : orders) list.push_back(customerOrderJson(order));
  return json{{"orders", list}};
}

std::string extensionFor(const std::string& mime) {
  // Called only after sniffPicture has accepted the bytes and a GIF has been refused; any other
  // type falls back to ".jpg".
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
  // Checks run as kind, then game, then ownership, and only then the slip, so a resend from
  // someone who already owns the game is answered before the slip is judged again.
  if (kind != "lifetime") return badRequest("รูปแบบการซื้อไม่ถูกต้อง");

  TRY_ASSIGN(auto game, findGame(exchange.store, gameId));
  if (!game || !game->published) return notFound("ไม่พบเกมนี้");
  if (!game->onSale()) return fail(400, "not_on_sale", "เกมนี้ยังไม่เปิดขาย");
  if (game->free()) return fail(400, "free", "เกมนี้แจกฟรี กดรับได้เลย");
  TRY_ASSIGN(bool owned, exchange.store.data->orders.owns(user.id, game->id));
  if (owned) {
    // The order that bought it, sent again because its answer was lost, answers as before.
    auto sent = base64Decode(textMember(body, "slip_b64").value_or(""));
    // The same size limits as for a new slip apply, so an empty or oversized payload is never
    // hashed. The earlier order is matched by user, game and slip digest.
    if (sent && !sent->empty() && sent->size() <= largestSlip) {
      TRY_ASSIGN(auto first,
                 exchange.store.data->orders.sentBefore(user.id, game->id, sha256Hex(*sent)));
      if (first) return json{{"order", customerOrderJson(*first)}};
    }
    return fail(409, "owned", ownedMessage);
  }

  // The claimed type only gates the request; the type stored and the file extension come from
  // sniffing the bytes, so a mismatched claim still passes if the bytes are an accepted picture.
  if (claimedMime != "image/jpeg" && claimedMime != "image/png" && claimedMime != "image/webp") {
    return fail(415, "not_picture", "สลิปต้องเป็นรูป JPG PNG หรือ WebP");
  }
  auto slip = base64Decode(textMember(body, "slip_b64").value_or(""));
  if (!slip || slip->empty()) return badRequest("รูปสลิปไม่ถูกต้อง");
  if (slip->size() > largestSlip) return fail(413, "too_large", "รูปสลิปใหญ่เกิน 4 MB");
  auto mime = sniffPicture(*slip);
  if (!mime || *mime == "image/gif")
    return fail(415, "not_picture", "สลิปต้องเป็นรูป JPG PNG หรือ WebP");

  // The slip is on disk before any row names it; the same bytes share one file.
  std::string digest = sha256Hex(*slip);
  std::string file = digest + extensionFor(*mime);
  std::error_code error;
  // An error while checking existence counts as absent and leads to a write. Because the file name
  // comes from the digest, that write stores the same bytes under the same name.
  if (!std::filesystem::exists(exchange.store.slipsDir() / file, error)) {
    TRY_STATUS(writeFileDurably(exchange.store.slipsDir() / file, *slip));
  }

  data::NewOrder order{user.id, game->id, game->title, kind,       *game->price,
                       digest,  *mime,    file,        nowMillis()};
  bool autoApprove = exchange.store.options.autoApprove;
  // place calls this with the id of an earlier order that carries the same slip digest, if there
  // is one. A duplicate is rejected even when automatic approval is on. Otherwise the status stays
  // at OrderDecision's default, and the order waits for the owner.
  auto decide = [&](std::optional<int64_t> earlier) {
    data::OrderDecision decision;
    if (earlier) {
      decision.status = "rejected";
      decision.note = "สลิปนี้เคยส่งมาแล้ว ใช้สลิปของการโอนครั้งนี้แทน";
      decision.autoNote = "สลิปซ้ำกับคำสั่งซื้อ #" + std::to_string(*earlier);
    } else if (autoApprove) {
      auto size = readPictureSize(*slip);
      if (size && isSlipSize(*size)) {
        decision.status = "approved";
        decision.autoNote = "อนุมัติอัตโนมัติ สลิปไม่ซ้ำกับคำสั่งซื้อก่อนหน้า";
      } else {
        decision.autoNote = "ระบบอนุมัติอัตโนมัติไม่อนุมัติ: รูปสลิปเปิดไม่ได้หรือขนาดไม่ใช่สลิป รอแอดมินตรวจ";
      }
    } else {
      decision.autoNote = "สลิปไม่ซ้ำ แต่ระบบอนุมัติอัตโนมัติปิดอยู่ รอแอดมินตรวจยอดเงิน";
    }
    return decision;
  };
  // The order, its slip check and an automatic approval's licence are one transaction.
  TRY_ASSIGN(auto placed, exchange.store.data->orders.place(order, decide));
  // An empty result means the game was found owned inside the transaction, for example through
  // another order that ran at the same moment, so it gets the same 409 as above.
  if (!placed) return fail(409, "owned", ownedMessage);
  return json{{"order", customerOrderJson(*placed)}};
}

// The slip picture, for the order's owner or an admin only.
Result<json> slip(Exchange& exchange) {
  TRY_ASSIGN(User user, exchange.user());
  auto id = orderId(exchange.capture(1));
  if (!id) return notFound("ไม่พบคำสั่งซื้อนี้");
  TRY_ASSIGN(data::Order order, loadOrder(exchange.store, *id));
  // Someone else's order looks exactly like a missing one.
  if (order.userId != user.id && !user.isAdmin()) return notFound("ไม่พบคำสั่งซื้อนี้");
  const std::string& file = order.slipFile;
  // An empty name or one containing a slash is refused, so the path stays a single name under
  // slipsDir.
  if (file.find('/') != std::string::npos || file.empty()) return serverFault("bad slip file name");
  // The version is empty, so the slip gets no ETag and no 304. The headers after the call are
  // added to whatever streamFile wrote, and a streamFile failure skips them.
  TRY_STATUS(streamFile(exchange, exchange.store.slipsDir() / file, "", order.slipMime));
  exchange.response.setHeader("X-Content-Type-Options", "nosniff");
  exchange.response.setHeader("Cache-Control", "private, no-store");
  return answered();
}

Result<json> stats(Exchange& exchange) {
  // Admin only; the three counts come from separate queries.
  TRY_STATUS(exchange.admin());
  TRY_ASSIGN(int64_t pending, exchange.store.data->orders.countPending());
  TRY_ASSIGN(int64_t users, exchange.store.data->accounts.count());
  TRY_ASSIGN(int64_t games, exchange.store.data->catalogue.countGames());
  return json{{"pending_orders", pending}, {"users", users}, {"games", games}};
}

// Pending orders oldest first (the review queue); the others newest first.
Result<json> adminOrders(Exchange& exchange) {
  TRY_STATUS(exchange.admin());
  std::string status = exchange.request.paramValue("status");
  // An empty status means the review queue; "all" becomes nullopt, meaning no status filter, and
  // at most 1000 rows come back.
  if (status.empty()) status = "pending";
  if (status != "pending" && status != "approved" && status != "rejected" && status != "all") {
    return badRequest("สถานะต้องเป็น pending approved rejected หรือ all");
  }
  TRY_ASSIGN(auto orders,
             exchange.store.data->orders.withStatus(
                 status == "all" ? std::nullopt : std::optional<std::string>(status), 1000));
  json list = json::array();
  for (const data::Order& order : orders) list.push_back(adminOrderJson(order));
  return json{{"orders", list}};
}

Result<json> decide(Exchange& exchange, bool approve) {
  TRY_STATUS(exchange.admin());
  auto id = orderId(exchange.capture(1));
  if (!id) return notFound("ไม่พบคำสั่งซื้อนี้");
  std::string note;
  // Only a rejection reads the body. An empty body is allowed, but a note that is present must be
  // a string. The note is trimmed and then held to 500 characters and isCleanText; a negative
  // length is refused as well.
  if (!approve) {
    json body = json::object();
    if (!exchange.request.body.empty()) {
      TRY_ASSIGN(body, exchange.body());
    }
    if (body.contains("note") && !body["note"].is_string()) return badRequest("เหตุผลไม่ถูกต้อง");
    note = trim(textMember(body, "note").value_or(""));
    int64_t length = utf8Length(note);
    if (length < 0 || length > longestNote || !isCleanText(note, true)) {
      return badRequest("เหตุผลยาวได้ไม่เกิน 500 ตัวอักษร");
    }
  }
  int64_t now = nowMillis();
  data::OrderRepository& orders = exchange.store.data->orders;
  // The repository reports one outcome, and each outcome that is not done maps to its own 404 or
  // 409.
  TRY_ASSIGN(data::Decided decided,
             approve ? orders.approve(*id, now) : orders.reject(*id, note, now));
  switch (decided) {
    case data::Decided::missing:
      return notFound("ไม่พบคำสั่งซื้อนี้");
    case data::Decided::alreadyDecided:
      return fail(409, "decided", "คำสั่งซื้อนี้ตัดสินไปแล้ว");
    case data::Decided::alreadyOwned:
      return fail(409, "owned", "ลูกค้ามีเกมนี้อยู่แล้ว ปฏิเสธคำสั่งซื้อนี้แทน");
    case data::Decided::done:
      break;
  }
  // The order is read again so the answer shows its stored state after the decision, including
  // decidedAt.
  TRY_ASSIGN(data::Order order, loadOrder(exchange.store, *id));
  return json{{"order", adminOrderJson(order)}};
}

}  // namespace

OrderHandlers orderHandlers() {
  // The list must follow OrderHandlers' member order; the two lambdas bind decide to approve and
  // to reject.
  return {myOrders,
          placeOrder,
          slip,
          stats,
          adminOrders,
          [](Exchange& exchange) { return decide(exchange, true); },
          [](Exchange& exchange) { return decide(exchange, false); }};
}

}  // namespace zuvo::store
