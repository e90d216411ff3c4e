// libFuzzer target: "library.json" (the kept store answers behind the library without the
// store) as it may be found on disk after a crash or an edit.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "base/files.h"
#include "core/offline_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuvo-fuzz-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
  const std::filesystem::path file = folder / "library.json";
  (void)zuvo::writeFile(file, std::string_view(reinterpret_cast<const char*>(data), size), 0600);
  const std::map<std::string, zuvo::InstalledGame> installed = {{"a", {"1.0", "a.exe", 1}}};

  zuvo::OfflineLibrary kept(file);
  // The library is always an object the pages can read, with the installed game in it.
  auto read = nlohmann::json::parse(kept.read(installed).text, nullptr, false);
  if (!read.is_object() || !read["user"].is_object() || !read["games"]["games"].is_array())
    std::abort();
  bool listed = false;
  for (const auto& game : read["games"]["games"])
    listed = listed || (game.is_object() && game.value("id", nlohmann::json()) == "a");
  if (!listed) std::abort();
  (void)kept.kept("games");
  (void)kept.kept("user");

  // Whatever was there, a new answer replaces it and is read back with its tag.
  kept.remember("games", R"({"games":[]})", "\"t\"");
  auto games = zuvo::OfflineLibrary(file).kept("games");
  if (!games || games->etag != "\"t\"") std::abort();
  kept.forget();
  return 0;
}
