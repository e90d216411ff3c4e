// Moving an installed game to another games folder: copy it beside its new place, check the
// copy against the game's file list, switch the record, then remove the old copy. While it
// runs, "<id>.move" in the default games folder says from where to where; a start after a
// kill finishes a move whose record already points at the new copy and undoes any other, so
// there is always one whole copy and the record points at it.

#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/files.h"
#include "base/json_members.h"
#include "base/log.h"
#include "core/install/games.h"
#include "platform/platform.h"
#include "platform/system/files.h"

namespace zuvo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotInstalled = "ยังไม่ได้ติดตั้งเกมนี้";
constexpr const char* kCloseToMove = "ปิดเกมก่อนแล้วค่อยย้าย";
constexpr const char* kAlreadyThere = "เกมนี้อยู่ในโฟลเดอร์นี้แล้ว";
constexpr const char* kTargetTaken = "ในโฟลเดอร์นั้นมีโฟลเดอร์ชื่อเดียวกับเกมนี้อยู่แล้ว เลือกโฟลเดอร์อื่น";
constexpr const char* kCopyFailed = "ย้ายเกมไม่สำเร็จ คัดลอกไฟล์ไม่ได้ เกมยังอยู่ที่เดิม";
constexpr const char* kCopyDiffers = "ย้ายเกมไม่สำเร็จ ไฟล์ที่คัดลอกไม่ตรงกับต้นฉบับ เกมยังอยู่ที่เดิม";
constexpr const char* kMoveNotSaved = "ย้ายเกมไม่สำเร็จ บันทึกที่อยู่ใหม่ของเกมไม่ได้ เกมยังอยู่ที่เดิม";
constexpr size_t kCopyBlock = 1024 * 1024;

// "ที่ว่างในไดรฟ์ปลายทางไม่พอ ต้องใช้ 1.4 GB แต่เหลืออยู่ 350 MB"
std::string roomMessage(uint64_t needed, uint64_t free) {
  auto text = [](uint64_t bytes) {
    constexpr double mb = 1000.0 * 1000.0, gb = mb * 1000.0;
    char out[32];
    if (bytes >= gb) {
      std::snprintf(out, sizeof out, "%.1f GB", static_cast<double>(bytes) / gb);
    } else {
      std::snprintf(out, sizeof out, "%.0f MB", std::max(1.0, static_cast<double>(bytes) / mb));
    }
    return std::string(out);
  };
  return "ที่ว่างในไดรฟ์ปลายทางไม่พอ ต้องใช้ " + text(needed) + " แต่เหลืออยู่ " + text(free);
}

Task moveTask(const std::string& id) {
  Task task;
  task.id = id;
  task.kind = "move";
  task.phase = "move";
  return task;
}

fs::path besideName(const fs::path& folder, const char* suffix) {
  fs::path out = folder;
  out += suffix;
  return out;
}

// Copies one file's bytes, reporting each block; the copy has the source's permissions.
Status copyBytes(const fs::path& from, const fs::path& to, unsigned mode, Progress& progress,
                 std::stop_token stop, char* buffer) {
  TRY_ASSIGN(UniqueFd in, platform::openForReading(from, platform::Follow::no));
  TRY_ASSIGN(UniqueFd out, platform::createFile(to, mode & 0777, platform::Create::truncate));
  for (;;) {
    if (stop.stop_requested()) return fail("stopped");
    TRY_ASSIGN(size_t n, platform::readSome(in.get(), buffer, kCopyBlock));
    if (n == 0) break;
    TRY_STATUS(writeAll(out.get(), std::string_view(buffer, n)));
    progress.add(static_cast<int64_t>(n));
  }
  TRY_STATUS(platform::syncDescriptor(out.get()));
  return platform::closeDescriptor(std::move(out), to);
}

// Copies a folder and everything in it; links are copied as links, never followed.
Status copyTree(const fs::path& from, const fs::path& to, Progress& progress, std::stop_token stop,
                char* buffer) {
  TRY_STATUS(platform::makeFolder(to, 0755));
  TRY_ASSIGN(std::vector<std::string> names, platform::listFolder(from));
  for (const auto& name : names) {
    fs::path source = from / pathFromUtf8(name);
    fs::path target = to / pathFromUtf8(name);
    TRY_ASSIGN(platform::FileInfo info, platform::pathInfo(source, platform::Follow::no));
    switch (info.kind) {
      case platform::FileKind::folder:
        TRY_STATUS(copyTree(source, target, progress, stop, buffer));
        break;
      case platform::FileKind::regular:
        TRY_STATUS(copyBytes(source, target, info.mode, progress, stop, buffer));
        break;
      case platform::FileKind::link: {
        TRY_ASSIGN(std::string linked, platform::readLink(source));
        std::error_code ec;
        fs::create_symlink(pathFromUtf8(linked), target, ec);
        if (ec) return fail("link " + utf8FromPath(target) + ": " + ec.message());
        break;
      }
      case platform::FileKind::other:
        break;  // a device or a pipe is no part of a game
    }
  }
  return {};
}

}  // namespace

fs::path Games::moveRecord(const std::string& id) const {
  return folder() / pathFromUtf8(id + ".move");
}

Status Games::move(const std::string& id, const std::string& text) {
  if (!isGameFolderName(id)) return fail(kBadGameId);
  auto game = state_.game(id);
  if (!game) return fail(kNotInstalled);
  TRY_ASSIGN(fs::path to, checkGamesFolder(text));
  if (to == placeOf(*game)) return fail(kAlreadyThere);
  auto played = state_.played();
  if (auto found = played.find(id); found != played.end() && found->second.running)
    return fail(kCloseToMove);
  Job job{id, kGameBusy, "move " + id, moveTask(id)};
  return jobs_.start(std::move(job),
                     [this, id, to](std::stop_token stop) { return moveNow(id, to, stop); });
}

Status Games::moveNow(const std::string& id, const fs::path& to, std::stop_token stop) {
  auto game = state_.game(id);
  if (!game) return fail(kNotInstalled);
  const fs::path from = placeOf(*game);
  const fs::path source = from / pathFromUtf8(id);
  const fs::path target = to / pathFromUtf8(id);
  const fs::path copy = besideName(target, ".new");
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) return fail(kTargetTaken);

  uint64_t bytes = static_cast<uint64_t>(std::max<int64_t>(0, platform::treeSize(source)));
  if (auto free = folders_.freeSpace(to); free && *free < bytes + kRoomMargin)
    return fail(roomMessage(bytes + kRoomMargin, *free));

  // The record first: from here on a start after a kill knows what to put right.
  nlohmann::json record{{"from", utf8FromPath(from)}, {"to", utf8FromPath(to)}};
  TRY_STATUS(replaceFile(moveRecord(id), record.dump(), 0600));
  auto undo = [&] {
    (void)folders_.remove(copy);
    (void)folders_.remove(moveRecord(id));
  };

  (void)folders_.remove(copy);  // left by a failure of an earlier move
  Task task = moveTask(id);
  task.total = static_cast<int64_t>(bytes);
  {
    Progress progress(jobs_, task);
    progress.add(0);
    std::unique_ptr<char[]> buffer(new char[kCopyBlock]);
    if (auto copied = copyTree(source, copy, progress, stop, buffer.get()); !copied) {
      logLine("move " + id + ": copy: " + copied.error().message);
      undo();
      if (copied.error().code == platform::kDiskFull) return fail(roomMessage(bytes, 0));
      return fail(stop.stop_requested() ? std::string("stopped") : kCopyFailed);
    }
  }
  // The copy is checked against the list the install recorded, as a check of the game would.
  Task checking = moveTask(id);
  checking.phase = "verify";
  auto damage = verifyAt(id, copy, stop, checking);
  if (!damage || !damage->missing.empty() || !damage->changed.empty() || !damage->damaged.empty()) {
    if (!damage) logLine("move " + id + ": check: " + damage.error().message);
    undo();
    return fail(kCopyDiffers);
  }
  if (auto moved = folders_.move(copy, target); !moved) {
    logLine("move " + id + ": " + moved.error().message);
    undo();
    return fail(kCopyFailed);
  }

  // The switch. A record that can't be saved would leave the file pointing at a copy about
  // to go: the move is undone instead.
  InstalledGame moved = *game;
  moved.folder = to == folder() ? "" : utf8FromPath(to);
  if (!state_.recordInstall(id, moved)) {
    state_.recordInstall(id, *game);
    (void)folders_.remove(target);
    undo();
    return fail(kMoveNotSaved);
  }
  // The old copy goes last; one that can't go now (a file still open) goes at the next start.
  if (auto removed = folders_.remove(source); !removed) {
    logLine("move " + id + ": old copy stays for now: " + removed.error().message);
    return {};
  }
  (void)folders_.remove(moveRecord(id));
  return {};
}

void Games::recoverMove(const std::string& id) {
  auto text = readFile(moveRecord(id));
  auto record = parseOutsideJson(text ? *text : "");
  auto fromText = textMember(record, "from");
  auto toText = textMember(record, "to");
  auto logged = [&](const Status& done) {
    if (!done) logLine("recover move " + id + ": " + done.error().message);
  };
  if (fromText && toText) {
    const fs::path from = pathFromUtf8(*fromText), to = pathFromUtf8(*toText);
    const fs::path target = to / pathFromUtf8(id);
    logged(folders_.remove(besideName(target, ".new")));
    auto game = state_.game(id);
    if (game && placeOf(*game) == to) {
      // Switched: the new copy is the game; the old one goes.
      logged(folders_.remove(from / pathFromUtf8(id)));
      logLine("recover move " + id + ": finished");
    } else if (game && placeOf(*game) == from) {
      // Not switched: the old copy is still the game; a copy already in place goes.
      logged(folders_.remove(target));
      logLine("recover move " + id + ": undone");
    }
  }
  logged(folders_.remove(moveRecord(id)));
}

}  // namespace zuvo
