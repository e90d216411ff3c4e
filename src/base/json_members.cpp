/*
 * Reads JSON from outside without exceptions. A quick scan bounds the nesting before the library
 * parses. The member readers return an optional that is empty when the member is absent or of
 * another type. jsonProblem turns a library exception into a short message that never quotes the
 * text.
 */
#include "base/json_members.h"

#include <cmath>

namespace zuvo {

bool jsonNestingWithin(std::string_view text, int deepest) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (inString) {
      // A backslash skips the next character, so an escaped quote doesn't end the string, and
      // brackets inside strings never count.
      if (c == '\\') {
        i++;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) return false;
    } else if (c == ']' || c == '}') {
      depth--;
    }
  }
  return true;
}

nlohmann::json parseOutsideJson(std::string_view text, int deepest) {
  if (!jsonNestingWithin(text, deepest)) return nlohmann::json(nlohmann::json::value_t::discarded);
  // The third argument turns exceptions off, so text that isn't JSON gives a discarded value
  // instead of throwing.
  return nlohmann::json::parse(text, nullptr, false);
}

std::optional<std::string> textMember(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<int64_t> integerMember(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_number_integer()) return found->get<int64_t>();
  if (found->is_number_float()) {
    double value = found->get<double>();
    // Below 9e15 a double holds whole numbers exactly, so 3.0 gives 3, while 3.5, infinity and
    // 1e20 give nothing.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9e15) {
      return static_cast<int64_t>(value);
    }
  }
  return std::nullopt;
}

std::optional<double> numberMember(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  double value = found->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<bool> boolMember(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::string jsonProblem(const nlohmann::json::exception& error) {
  if (const auto* syntax = dynamic_cast<const nlohmann::json::parse_error*>(&error))
    return "JSON syntax error at byte " + std::to_string(syntax->byte);
  if (dynamic_cast<const nlohmann::json::out_of_range*>(&error)) return "JSON number out of range";
  // The library's type messages name types only (its diagnostics, which quote values, are off).
  if (dynamic_cast<const nlohmann::json::type_error*>(&error)) return error.what();
  return "JSON not readable";
}

}  // namespace zuvo
