// Paths inside game folders, and the Games component's set-up.

#include "core/install/games.h"
#include "core/store_client/resumable.h"

#include <vector>

#include "base/files.h"
#include "base/rules.h"
#include "platform/names.h"

namespace zuvo {

namespace fs = std::filesystem;

bool isGameFolderName(std::string_view id) {
  return isGameId(id) && platform::entryNameAllowed(id);
}

fs::path gameFile(const fs::path& folder, std::string_view entry) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Running while start equals the size visits the part after a final "/", and it also covers an
  // empty entry, which then gives back `folder` itself.
  while (start <= entry.size()) {
    size_t slash = entry.find('/', start);
    if (slash == std::string_view::npos) slash = entry.size();
    std::string part(entry.substr(start, slash - start));
    start = slash + 1;
    // Example: "a/../../b//c" under F keeps "a", pops it at the first "..", ignores the second
    // ".." since nothing is left, skips the empty part and gives F/b/c.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  fs::path out = folder;
  for (const auto& part : parts) out /= pathFromUtf8(part);
  return out;
}

// queue_ is handed callbacks into this object: installNow runs each queued install, and the others
// save the order, report a kept download's size and discard a partial download.
Games::Games(fs::path dataDir, StateFile& state, const StoreClient& store, Jobs& jobs,
             platform::FolderOperations folders)
    : dataDir_(std::move(dataDir)),
      state_(state),
      store_(store),
      jobs_(jobs),
      folders_(std::move(folders)),
      queue_(
          jobs_,
          [this](const std::string& id, std::stop_token stop) { return installNow(id, stop); },
          [this](const std::vector<std::string>& order) { saveDownloadOrder(order); },
          [this](const std::string& id) { return keptDownload(id); },
          [this](const std::string& id) { discardPartial(partialDownload(id)); }) {}

}  // namespace zuvo
