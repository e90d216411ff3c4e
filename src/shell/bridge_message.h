#pragma once
// The page runtime's messages to the native side and the values sent back, read and written
// the same way by every window (GTK and WebView2); only what a message makes the window do
// differs.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace zuvo::shell {

// JSON as a JavaScript expression: ASCII only (so no line separators or odd bytes reach the
// script), invalid UTF-8 replaced rather than thrown.
inline std::string scriptValue(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

struct BridgeMessage {
  // ignore: not a message of ours, or nothing to answer; bad: answer `id` with `failure`.
  enum class Kind { ignore, drag, call, clipboard, bad };
  Kind kind = Kind::ignore;
  nlohmann::json id;
  std::string method;   // call
  nlohmann::json args;  // call
  std::string text;     // clipboard
  std::string failure;  // bad
};

// Never throws on a page's odd message.
inline BridgeMessage readBridgeMessage(std::string_view text) {
  using nlohmann::json;
  auto member = [](const json& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? json() : *found;
  };
  BridgeMessage read;
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return read;
  json kind = member(message, "kind");
  if (kind == "drag") {
    read.kind = BridgeMessage::Kind::drag;
    return read;
  }
  read.id = member(message, "id");
  if (!read.id.is_number_integer()) return read;
  if (kind == "call") {
    json method = member(message, "method");
    if (!method.is_string()) {
      read.kind = BridgeMessage::Kind::bad;
      read.failure = "bad call";
      return read;
    }
    read.kind = BridgeMessage::Kind::call;
    read.method = method.get<std::string>();
    read.args = member(message, "args");
  } else if (kind == "clipboard") {
    json clipText = member(message, "text");
    if (!clipText.is_string()) {
      read.kind = BridgeMessage::Kind::bad;
      read.failure = "bad clipboard text";
      return read;
    }
    read.kind = BridgeMessage::Kind::clipboard;
    read.text = clipText.get<std::string>();
  }
  return read;
}

}  // namespace zuvo::shell
