#pragma once
// What the install, installed-games and recovery code share: the paths of a game's folders
// and the folder moves that a running game can block. (The game-id rule is base/rules.h.)

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/rules.h"

namespace zuvo {

class App;

inline constexpr const char* kBadGameId = "bad game id";
inline constexpr const char* kGameBusy = "กำลังโหลดเกมนี้อยู่";

// A path inside a game folder from its "/"-separated form. Empty and "." parts are dropped
// and ".." never climbs above the folder; a leading "/" doesn't replace the folder.
std::filesystem::path gameFile(const std::filesystem::path& folder, std::string_view entry);

// The final folder of a game and the two names used while it is replaced.
std::filesystem::path gameFolder(const App& app, const std::string& id);
std::filesystem::path newFolder(const std::filesystem::path& final);
std::filesystem::path oldFolder(const std::filesystem::path& final);

// Moves or removes a game folder with the App's replacements when set, else directly.
Status moveGameFolder(App& app, const std::filesystem::path& from,
                      const std::filesystem::path& to);
Status removeGameFolder(App& app, const std::filesystem::path& folder);

// Starts the program at the path with no arguments, the launcher's environment and its own
// folder as the working folder; a background waiter reaps it. Does not wait for it.
Status launch(const std::filesystem::path& path);

}  // namespace zuvo
