/*
 * Holds the shared parts of the Database interface: forgiving column readers for Row, the conflict
 * error and its test, and two helpers built on the dialect's query.
 */
#include "store/data/database.h"

#include "base/log.h"

namespace zuvo::store {

bool Row::isNull(size_t column) const {
  // at() throws std::out_of_range for a column past the row's end.
  return std::holds_alternative<std::nullptr_t>(values.at(column));
}

int64_t Row::integer(size_t column) const {
  const Value& value = values.at(column);
  if (auto* number = std::get_if<int64_t>(&value)) return *number;
  // A double is truncated toward zero, so 2.9 becomes 2; text and null give 0.
  if (auto* real = std::get_if<double>(&value)) return static_cast<int64_t>(*real);
  return 0;
}

double Row::real(size_t column) const {
  const Value& value = values.at(column);
  if (auto* number = std::get_if<int64_t>(&value)) return static_cast<double>(*number);
  if (auto* real = std::get_if<double>(&value)) return *real;
  return 0;
}

std::string Row::text(size_t column) const {
  const Value& value = values.at(column);
  if (auto* text = std::get_if<std::string>(&value)) return *text;
  // Only strings and integers convert; a double, like null, gives "".
  if (auto* number = std::get_if<int64_t>(&value)) return std::to_string(*number);
  return "";
}

Error conflictError(std::string detail) {
  // Logged here: the caller that expects it answers for it, one that doesn't answers 500.
  logLine("conflict: " + detail);
  // Always status 500 with code "conflict"; isConflict tests that code alone.
  return apiError(500, "conflict", "เซิร์ฟเวอร์ขัดข้อง ลองใหม่อีกครั้ง");
}

bool isConflict(const Error& error) {
  return error.code == "conflict";
}

Result<std::optional<Row>> Database::queryOne(std::string_view sql,
                                              std::initializer_list<Value> params) {
  TRY_ASSIGN(auto rows, query(sql, params));
  // Every row is fetched, and only the first is kept.
  if (rows.empty()) return std::optional<Row>();
  return std::optional<Row>(std::move(rows.front()));
}

Result<void> Database::lockKey(std::string_view key) {
  if (dialect() != Dialect::postgresql) return {};
  // hashtextextended turns the key into a 64-bit lock id, and the lock is released when the
  // transaction ends.
  TRY_STATUS(query("SELECT pg_advisory_xact_lock(hashtextextended(?, 0))", {std::string(key)}));
  return {};
}

}  // namespace zuvo::store
