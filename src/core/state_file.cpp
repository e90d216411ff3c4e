// The launcher state file "launcher.json": its decoding, its exact saved form and the
// accessors that write through.

#include "core/state_file.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/files.h"
#include "base/json_members.h"
#include "base/log.h"
#include "base/rules.h"
#include "platform/platform.h"

namespace zuvo {

using nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace {

// Takes what decodes and reports the first member of the wrong type.
struct Decoder {
  // Empty while everything so far has decoded; it holds only the first problem found, and later
  // ones are dropped.
  std::string problem;

  // Absent or null leaves the default in place; a member of the wrong type leaves it too and is
  // reported, so "games_folder": 5 gives "games_folder: wrong type number".
  template <class T>
  void take(const json& object, const char* key, T& into, const std::string& where) {
    auto member = object.find(key);
    if (member == object.end() || member->is_null()) return;
    try {
      into = member->get<T>();
    } catch (const json::exception&) {
      if (problem.empty()) problem = where + key + ": wrong type " + member->type_name();
    }
  }
};

// A time in milliseconds: a whole number within 64 bits. A float is taken only when it
// converts exactly in range (converting any other is undefined behaviour).
void takeMillis(const json& object, const char* key, int64_t& into, const std::string& where,
                Decoder& decoder) {
  auto member = object.find(key);
  if (member == object.end() || member->is_null()) return;
  // 2^63 is exact as a double while INT64_MAX is not, so testing below 2^63 keeps every cast in
  // range; 1.7e12 becomes 1700000000000 and 9.3e18 is refused.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // Non-negative integers can decode as unsigned; those above INT64_MAX are refused rather than
  // wrapped to negative.
  if (member->is_number_integer() && member->is_number_unsigned()) {
    if (member->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
      into = static_cast<int64_t>(member->get<uint64_t>());
      return;
    }
  } else if (member->is_number_integer()) {
    into = member->get<int64_t>();
    return;
  } else if (member->is_number_float()) {
    double value = member->get<double>();
    if (value >= -kLimit && value < kLimit) {  // false for NaN too
      // A fraction is cut toward zero: 1.9 gives 1.
      into = static_cast<int64_t>(value);
      return;
    }
  }
  // A refused value leaves `into` unchanged and is reported at most once, as in Decoder::take.
  if (decoder.problem.empty()) decoder.problem = where + key + ": not a 64-bit whole number";
}

// --- play time
void decodePlayed(const json& file, LauncherState& state, Decoder& decoder) {
  auto played = file.find("played");
  if (played == file.end() || !played->is_object()) return;  // unknown shapes are dropped
  for (const auto& [id, entry] : played->items()) {
    // An entry that isn't an object is skipped, and no problem is reported for it.
    if (!entry.is_object()) continue;
    std::string where = "played." + id + ".";
    PlayRecord record;
    takeMillis(entry, "last_played", record.lastPlayed, where, decoder);
    takeMillis(entry, "played_ms", record.playedMs, where, decoder);
    auto running = entry.find("running");
    if (running != entry.end() && running->is_object()) {
      PlaySession session;
      takeMillis(*running, "since", session.since, where + "running.", decoder);
      takeMillis(*running, "seen_at", session.seenAt, where + "running.", decoder);
      auto processes = running->find("processes");
      if (processes != running->end() && processes->is_array()) {
        for (const auto& item : *processes) {
          PlayProcess process;
          int64_t pid = 0, start = 0;
          if (!item.is_object()) continue;
          takeMillis(item, "pid", pid, where + "running.", decoder);
          takeMillis(item, "start", start, where + "running.", decoder);
          // A pid must be positive and fit an int, or the process is left out; a negative start is
          // stored as 0.
          if (pid <= 0 || pid > std::numeric_limits<int>::max()) continue;
          process.pid = static_cast<int>(pid);
          process.start = static_cast<uint64_t>(start < 0 ? 0 : start);
          session.processes.push_back(process);
        }
      }
      record.running = std::move(session);
    }
    // Decoding keeps a record even when every value is zero; only changePlay erases empty records.
    state.played[id] = std::move(record);
  }
}

ordered_json encodePlayed(const PlayRecord& record) {
  // ordered_json keeps the members in the order written, so the saved form is the same on every
  // save.
  ordered_json out{{"last_played", record.lastPlayed}, {"played_ms", record.playedMs}};
  if (record.running) {
    ordered_json processes = ordered_json::array();
    for (const auto& process : record.running->processes)
      processes.push_back({{"pid", process.pid}, {"start", process.start}});
    out["running"] = ordered_json{{"since", record.running->since},
                                  {"seen_at", record.running->seenAt},
                                  {"processes", std::move(processes)}};
  }
  return out;
}
// --- end of play time

// The queue keeps only game ids it can use, each once; the settings stay in their range.
void decodeDownloads(const json& file, DownloadSettings& into, Decoder& decoder) {
  auto found = file.find("downloads");
  if (found == file.end() || !found->is_object()) return;
  std::vector<std::string> queue;
  decoder.take(*found, "queue", queue, "downloads.");
  // Ids that fail isGameId are dropped, and a repeat keeps only its first place, so a valid ["a",
  // "b", "a"] becomes ["a", "b"].
  for (auto& id : queue) {
    if (isGameId(id) && std::find(into.queue.begin(), into.queue.end(), id) == into.queue.end())
      into.queue.push_back(std::move(id));
  }
  // Defaults used when the members are absent: one download at a time, and no limit.
  int64_t parallel = 1, limit = 0;
  takeMillis(*found, "parallel", parallel, "downloads.", decoder);
  takeMillis(*found, "speed_limit", limit, "downloads.", decoder);
  // Parallel is held to 1 through 3 (0 becomes 1, 7 becomes 3); a negative limit becomes 0.
  into.parallel = static_cast<int>(std::clamp<int64_t>(parallel, 1, 3));
  into.speedLimit = std::max<int64_t>(0, limit);
}

void decodeState(const json& file, LauncherState& state, Decoder& decoder) {
  if (file.is_null()) return;  // a file holding null: a fresh, signed-out state
  if (!file.is_object()) {
    decoder.problem = std::string("want an object, not ") + file.type_name();
    return;
  }
  // Each part is still decoded after a problem elsewhere, so one bad member doesn't lose the rest.
  decoder.take(file, "token", state.token, "");
  decodePlayed(file, state, decoder);
  decoder.take(file, "games_folder", state.gamesFolder, "");
  decodeDownloads(file, state.downloads, decoder);
  auto installed = file.find("installed");
  // No installed games: decoding ends here with what was already taken.
  if (installed == file.end() || installed->is_null()) return;
  if (!installed->is_object()) {
    decoder.problem = std::string("installed: wrong type ") + installed->type_name();
    return;
  }
  for (const auto& [id, entry] : installed->items()) {
    InstalledGame game;
    std::string where = "installed." + id + ".";
    if (entry.is_object()) {
      decoder.take(entry, "version", game.version, where);
      decoder.take(entry, "entry", game.entry, where);
      takeMillis(entry, "installed_at", game.installedAt, where, decoder);
      decoder.take(entry, "folder", game.folder, where);
    } else if (!entry.is_null() && decoder.problem.empty()) {
      decoder.problem = where + " wrong type";
    }
    state.installed[id] = game;
  }
}

}  // namespace

void to_json(json& j, const InstalledGame& game) {
  // The same members that save writes, with folder likewise only when it is set.
  j = json{{"version", game.version}, {"entry", game.entry}, {"installed_at", game.installedAt}};
  if (!game.folder.empty()) j["folder"] = game.folder;
}

StateFile::StateFile(std::filesystem::path file) : file_(std::move(file)) {
  auto text = readFile(file_);
  if (!text) return;  // missing or unreadable: a fresh, signed-out state

  json decoded;
  Decoder decoder;
  try {
    // Parse failures are only logged; whatever decoded before the first problem is kept, and a
    // text that didn't parse leaves the fresh state.
    decoded = parseOutsideJson(*text);
    if (decoded.is_discarded()) decoder.problem = "not JSON, or nested too deep";
  } catch (const json::exception& e) {  // also a number beyond a double's range
    decoder.problem = e.what();
  }
  if (decoder.problem.empty()) decodeState(decoded, state, decoder);
  if (!decoder.problem.empty()) logLine("launcher.json: " + decoder.problem);

  // The token is opened at its first use: its key may come from the Secret Service, a D-Bus
  // round trip (or the start of a keyring) that the window's start must not wait for.
  tokenOpened_ = state.token.empty();
}

// Turns the stored token into the plain one at most once; a value that doesn't decode as Base64 is
// kept as it is, as the plain token of an older file.
void StateFile::openToken() {
  if (tokenOpened_) return;
  tokenOpened_ = true;
  // Files written before the protection hold the plain token.
  if (auto sealed = base64Decode(state.token)) {
    if (auto plain = platform::unprotect(*sealed, file_.parent_path())) state.token = *plain;
  }
}

// Every caller holds mu. The token is opened first so that a still-sealed value is never sealed a
// second time; a failed seal fails the whole save, and the file stays as it was.
bool StateFile::save() {
  std::string text;
  try {
    // The members go in a fixed order: token, installed, played, games_folder, downloads.
    ordered_json file = ordered_json::object();
    openToken();
    if (!state.token.empty()) {
      auto sealed = platform::protect(state.token, file_.parent_path());
      if (!sealed) {
        logLine("save state: " + sealed.error().message);
        return false;
      }
      file["token"] = base64Encode(*sealed);
    }
    ordered_json installed = ordered_json::object();
    for (const auto& [id, game] : state.installed) {  // std::map: ascending keys
      installed[id] = ordered_json{
          {"version", game.version}, {"entry", game.entry}, {"installed_at", game.installedAt}};
      if (!game.folder.empty()) installed[id]["folder"] = game.folder;
    }
    file["installed"] = std::move(installed);
    // Played is left out while no game has a record.
    if (!state.played.empty()) {
      ordered_json played = ordered_json::object();
      for (const auto& [id, record] : state.played) played[id] = encodePlayed(record);
      file["played"] = std::move(played);
    }
    if (!state.gamesFolder.empty()) file["games_folder"] = state.gamesFolder;
    // Left out while it says nothing: the file of a launcher that never queued stays as it was.
    const DownloadSettings& downloads = state.downloads;
    if (!downloads.queue.empty() || downloads.parallel != 1 || downloads.speedLimit != 0) {
      file["downloads"] = ordered_json{{"queue", downloads.queue},
                                       {"parallel", downloads.parallel},
                                       {"speed_limit", downloads.speedLimit}};
    }
    // Bytes that aren't UTF-8 (a version header, say) become U+FFFD instead of failing
    // this save and every later one, sign-out included.
    text = file.dump(2, ' ', false, ordered_json::error_handler_t::replace);
  } catch (const json::exception& e) {
    logLine(std::string("save state: ") + e.what());
    return false;
  }
  // The whole file is replaced with mode 0600; on failure the in-memory state keeps the change.
  if (auto written = replaceFile(file_, text, 0600); !written) {
    logLine("save state: " + written.error().message);
    return false;
  }
  return true;
}

std::string StateFile::token() {
  std::lock_guard lock(mu);
  openToken();
  return state.token;
}

// Marks the token opened so the new plain value is never passed to unprotect; an empty token saves
// a file without "token".
void StateFile::setToken(const std::string& token) {
  std::lock_guard lock(mu);
  state.token = token;
  tokenOpened_ = true;
  save();
}

// Clears only when the stored token is the refused one, so a token set by a later sign-in in the
// meantime survives.
void StateFile::clearTokenIf(const std::string& refused) {
  std::lock_guard lock(mu);
  openToken();
  if (state.token != refused) return;
  state.token.clear();
  save();
}

// A copy made under the lock; later changes don't reach it.
std::map<std::string, InstalledGame> StateFile::installed() {
  std::lock_guard lock(mu);
  return state.installed;
}

std::optional<InstalledGame> StateFile::game(const std::string& id) {
  std::lock_guard lock(mu);
  auto found = state.installed.find(id);
  if (found == state.installed.end()) return std::nullopt;
  return found->second;
}

bool StateFile::recordInstall(const std::string& id, const InstalledGame& game) {
  std::lock_guard lock(mu);
  state.installed[id] = game;
  return save();
}

void StateFile::forget(const std::string& id) {
  std::lock_guard lock(mu);
  state.installed.erase(id);
  save();
}

std::map<std::string, PlayRecord> StateFile::played() {
  std::lock_guard lock(mu);
  return state.played;
}

void StateFile::changePlay(const std::string& id, const std::function<void(PlayRecord&)>& change) {
  std::lock_guard lock(mu);
  // Creates an empty record for a new id; after the change, a record with no last play, no play
  // time and no running session is erased before the save.
  PlayRecord& record = state.played[id];
  change(record);
  if (record.lastPlayed == 0 && record.playedMs == 0 && !record.running) state.played.erase(id);
  save();
}

std::string StateFile::gamesFolder() {
  std::lock_guard lock(mu);
  return state.gamesFolder;
}

// Returns whether the save worked; the folder is set in memory either way.
bool StateFile::setGamesFolder(const std::string& folder) {
  std::lock_guard lock(mu);
  state.gamesFolder = folder;
  return save();
}

DownloadSettings StateFile::downloads() {
  std::lock_guard lock(mu);
  return state.downloads;
}

bool StateFile::setDownloads(const DownloadSettings& downloads) {
  std::lock_guard lock(mu);
  state.downloads = downloads;
  return save();
}

}  // namespace zuvo
