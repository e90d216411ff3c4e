// Game folder paths and folder moves.

#include "core/games.h"

#include <cstdio>

#include "core/app.h"

namespace zuvo {

namespace fs = std::filesystem;

// Joins a slash-separated entry onto folder, dropping empty and "." parts. A ".." removes the
// previous part but never climbs above folder, so "a/../../b" and "/b" both give folder/b.
fs::path gameFile(const fs::path& folder, std::string_view entry) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The test uses <= so the part after the last slash is still visited; an empty entry yields one
  // empty part and so gives folder itself.
  while (start <= entry.size()) {
    size_t slash = entry.find('/', start);
    if (slash == std::string_view::npos) slash = entry.size();
    std::string part(entry.substr(start, slash - start));
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  fs::path out = folder;
  for (const auto& part : parts) out /= part;
  return out;
}

fs::path gameFolder(const App& app, const std::string& id) { return app.gamesDir() / id; }

fs::path newFolder(const fs::path& final) {
  fs::path out = final;
  out += ".new";
  return out;
}

fs::path oldFolder(const fs::path& final) {
  fs::path out = final;
  out += ".old";
  return out;
}

Status moveGameFolder(App& app, const fs::path& from, const fs::path& to) {
  // When the moveFolder hook is set it replaces the rename entirely; removeGameFolder does the
  // same with removeFolder.
  if (app.moveFolder) return app.moveFolder(from, to);
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return fail("rename " + from.string() + " " + to.string() + ": " + ec.message());
  return {};
}

Status removeGameFolder(App& app, const fs::path& folder) {
  if (app.removeFolder) return app.removeFolder(folder);
  std::error_code ec;
  // remove_all reports no error when the folder does not exist.
  fs::remove_all(folder, ec);
  if (ec) return fail("remove " + folder.string() + ": " + ec.message());
  return {};
}

}  // namespace zuvo
