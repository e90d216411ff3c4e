#pragma once
// The failures a store request answers with: an HTTP status, a short code for programs and a
// Thai message for the person.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvo::store {

inline std::unexpected<Error> fail(int status, std::string code, std::string message) {
  return std::unexpected(apiError(status, std::move(code), std::move(message)));
}

inline std::unexpected<Error> badRequest(std::string message) {
  return fail(400, "bad_request", std::move(message));
}
inline std::unexpected<Error> notFound(std::string message) {
  return fail(404, "not_found", std::move(message));
}
// Too many failed password checks for the account or from the peer.
inline std::unexpected<Error> tooManyTries() {
  return fail(429, "too_many", "ใส่รหัสผ่านผิดหลายครั้งเกินไป รอ 15 นาทีแล้วลองใหม่");
}
// The store's disk is full: 507, with a message that says so.
inline std::unexpected<Error> diskFull() {
  return fail(507, "disk_full", "พื้นที่ดิสก์ของร้านเต็ม บันทึกไม่ได้ ต้องเพิ่มพื้นที่ดิสก์ของเครื่องร้านก่อนแล้วลองใหม่");
}
// Something on our side broke; the detail goes to the log, not to the person. A full disk is
// answered as such (507).
std::unexpected<Error> serverFault(std::string_view detail);

// A shared helper's failure (a disk step, a digest) answered as a server fault.
template <class T>
std::expected<T, Error> orServerFault(std::expected<T, Error> result) {
  if (!result) return serverFault(result.error().message);
  return result;
}

}  // namespace zuvo::store
