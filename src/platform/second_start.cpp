/*
 * Builds and reads the JSON message a second launcher start sends to the running one, and paces
 * the later copy's retries while it hands that message over. readSecondStart keeps only string
 * arguments and a string folder, so a partly malformed message still yields what it can.
 */
#include "platform/second_start.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

namespace zuvo::platform {

using nlohmann::json;

namespace {

std::string workingFolder() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::current_path(ec);
  return ec ? std::string() : folder.string();
}

}  // namespace

std::string writeSecondStart(const std::vector<std::string>& args) {
  json message = {{"args", args}, {"dir", workingFolder()}};
  // The replace handler turns bytes that are not valid UTF-8 into U+FFFD instead of throwing.
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<SecondStartMessage> readSecondStart(std::string_view text) {
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  SecondStartMessage read;
  if (auto found = message.find("args"); found != message.end() && found->is_array()) {
    for (const json& argument : *found) {
      if (argument.is_string()) read.args.push_back(argument.get<std::string>());
    }
  }
  if (auto found = message.find("dir"); found != message.end() && found->is_string()) {
    read.workingDir = found->get<std::string>();
  }
  return read;
}

std::optional<Status> HandOverPatience::after(const Status& handed) {
  if (handed) return Status();
  // deadline_ is fixed when the object is made, ten seconds ahead; only failed hand-overs reach
  // this check.
  if (std::chrono::steady_clock::now() > deadline_) {
    return fail("the running copy does not answer: " + handed.error().message);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return std::nullopt;
}

}  // namespace zuvo::platform
