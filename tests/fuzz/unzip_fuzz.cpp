// libFuzzer target: extraction of an archive from outside into a fresh folder; nothing may
// land outside it.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "core/install/unzip.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "zuvo-fuzz-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  fs::path archive = folder / "in.zip";
  fs::path destination = folder / "box" / "out";
  std::error_code ec;
  fs::remove_all(folder / "box", ec);
  fs::create_directories(folder / "box", ec);
  (void)zuvo::writeFile(archive, std::string_view(reinterpret_cast<const char*>(data), size), 0600);
  (void)zuvo::unzip(archive, destination);
  // Only "out" may exist beside the destination; every link inside must stay inside.
  for (const auto& item : fs::directory_iterator(folder / "box", ec))
    if (item.path() != destination) std::abort();
  for (auto it = fs::recursive_directory_iterator(destination, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink()) continue;
    fs::path resolved = fs::weakly_canonical(it->path(), ec);
    if (ec) continue;
    auto text = resolved.string();
    auto root = fs::canonical(destination).string();
    if (text != root && !text.starts_with(root + "/")) std::abort();
  }
  return 0;
}
