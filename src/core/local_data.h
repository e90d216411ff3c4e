#pragma once
// Where the launcher keeps its large data. Games, partial downloads and the web view's cache
// run to gigabytes; on Windows they belong on this machine (LocalAppData), not in the
// roaming data folder that roaming profiles copy at every sign-in. launcher.json, the sealed
// token and the other small files stay in the data folder.

#include <array>
#include <filesystem>
#include <string_view>

namespace zuvo {

// The folders that live in the local data folder, each moved there from the data folder
// when an earlier version kept it there. "games" comes first: the others follow it.
inline constexpr std::array<std::string_view, 3> kLocalFolders = {"games", "tmp", "webview"};

// The local data folder: "Zuvo" in `localRoot`, created when missing, or `dataDir` itself
// when both are one folder (Linux). Folders found in `dataDir` are moved there by a rename
// (both lie in the user's profile, so on one volume). When the games cannot be moved (a
// game still running from its folder, a profile split over two volumes) or the folder
// cannot be made, the answer is `dataDir`, where everything stays as before and no game is
// lost from sight; the next start tries again.
std::filesystem::path localDataFolder(const std::filesystem::path& dataDir,
                                      const std::filesystem::path& localRoot);

}  // namespace zuvo
