// The games folders: where new games go (a setting the person chooses on the settings page)
// and where each installed game lives (recorded at its install).

#include <system_error>

#include "base/files.h"
#include "base/log.h"
#include "core/install/games.h"
#include "platform/platform.h"

namespace zuvo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotAbsolute = "ใส่ที่อยู่โฟลเดอร์แบบเต็ม เช่น D:\\Games หรือ /home/ชื่อ/Games";
constexpr const char* kCannotMake = "สร้างโฟลเดอร์นี้ไม่ได้ ตรวจว่าไดรฟ์นี้มีอยู่และเขียนได้";
constexpr const char* kNotAFolder = "ที่อยู่นี้เป็นไฟล์ ไม่ใช่โฟลเดอร์ เลือกโฟลเดอร์อื่น";
constexpr const char* kNotWritable = "โฟลเดอร์นี้เขียนไม่ได้ เลือกโฟลเดอร์อื่น";
constexpr const char* kInsideAGame = "โฟลเดอร์นี้อยู่ในโฟลเดอร์ของเกม เลือกโฟลเดอร์อื่น";
constexpr const char* kNoRoom = "ที่ว่างในไดรฟ์นี้ไม่พอ เลือกไดรฟ์อื่น";

// True when `inner` is `outer` or lies below it (both absolute and normal).
bool within(const fs::path& inner, const fs::path& outer) {
  auto rest = inner.lexically_relative(outer);
  return !rest.empty() && *rest.begin() != "..";
}

}  // namespace

fs::path Games::chosenFolder() {
  std::string chosen = state_.gamesFolder();
  return chosen.empty() ? folder() : pathFromUtf8(chosen);
}

fs::path Games::placeOf(const InstalledGame& game) const {
  return game.folder.empty() ? folder() : pathFromUtf8(game.folder);
}

fs::path Games::homeOf(const std::string& id) const {
  if (auto game = state_.game(id)) return placeOf(*game);
  std::string chosen = state_.gamesFolder();
  return chosen.empty() ? folder() : pathFromUtf8(chosen);
}

nlohmann::json Games::gamesFolder() {
  fs::path chosen = chosenFolder();
  auto free = folders_.freeSpace(chosen);
  return {{"path", utf8FromPath(chosen)},
          {"default", chosen == folder()},
          {"free", free ? static_cast<int64_t>(*free) : int64_t{-1}},
          {"default_path", utf8FromPath(folder())}};
}

Status Games::setGamesFolder(const std::string& text) {
  if (text.empty()) {
    state_.setGamesFolder("");
    return {};
  }
  TRY_ASSIGN(fs::path chosen, checkGamesFolder(text));
  // The default folder is kept as empty, so that it follows the data folder.
  std::string kept = chosen == folder() ? "" : utf8FromPath(chosen);
  state_.setGamesFolder(kept);
  return {};
}

Result<fs::path> Games::installedFolder(const std::string& id) {
  if (!isGameFolderName(id)) return fail(kBadGameId);
  auto game = state_.game(id);
  if (!game) return fail("ยังไม่ได้ติดตั้งเกมนี้");
  fs::path where = placeOf(*game) / pathFromUtf8(id);
  std::error_code ec;
  if (!fs::is_directory(where, ec)) return fail("หาโฟลเดอร์เกมไม่เจอ ลองติดตั้งใหม่");
  return where;
}

Result<fs::path> Games::checkGamesFolder(const std::string& text) {
  fs::path chosen = pathFromUtf8(text);
  if (!chosen.is_absolute()) return fail(kNotAbsolute);
  chosen = chosen.lexically_normal();
  if (chosen.has_relative_path() && !chosen.has_filename()) chosen = chosen.parent_path();
  // A games folder inside a game's own folder would be swept away with that game.
  for (const auto& [id, game] : state_.installed()) {
    if (within(chosen, (placeOf(game) / pathFromUtf8(id)).lexically_normal()))
      return fail(kInsideAGame);
  }
  std::error_code ec;
  auto status = fs::status(chosen, ec);
  if (fs::exists(status) && !fs::is_directory(status)) return fail(kNotAFolder);
  if (!fs::exists(status)) {
    fs::create_directories(chosen, ec);
    if (ec) {
      logLine("games folder: make: " + ec.message());
      return fail(kCannotMake);
    }
  }
  // Writable: a file made and removed again (permissions alone don't tell on every system).
  fs::path probe = chosen / pathFromUtf8(".zuvo-write-check");
  if (auto written = writeFile(probe, "", 0644); !written) {
    logLine("games folder: write: " + written.error().message);
    return fail(kNotWritable);
  }
  fs::remove(probe, ec);
  auto free = folders_.freeSpace(chosen);
  if (free && *free < kRoomMargin) return fail(kNoRoom);
  return chosen;
}

}  // namespace zuvo
