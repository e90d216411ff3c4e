// Publishing a launcher release from this computer: the signing key's import and check,
// picking a finished launcher build, and the `publish` command line.

#include <sys/stat.h>

#include "core/app.h"
#include "core/files.h"
#include "core/release_key.h"
#include "core/settings.h"
#include "core/startup.h"
#include "shell/shell.h"

namespace zuvo {

namespace fs = std::filesystem;

bool App::ReleaseKeyReady() { return loadReleaseKey(dir, settings::releasePublicKey).has_value(); }

Result<bool> App::ImportReleaseKey() {
  Shell* shell = ctx.load();
  if (!shell) return fail("no window for the file dialog");
  auto chosen = shell->openFile({"เลือกไฟล์กุญแจเซ็นอัปเดต (update_private_key.txt)", {}});
  if (!chosen) return fail(chosen.error());
  if (chosen->empty()) return false;
  struct stat info{};
  if (::stat(chosen->c_str(), &info) != 0 || info.st_size > static_cast<off_t>(kLargestKeyFile))
    return fail(kNotAKeyFile);
  auto text = readFile(*chosen);
  if (!text) return fail(text.error());
  if (auto key = parseReleaseKey(*text, settings::releasePublicKey); !key) return fail(key.error());
  if (auto stored = storeReleaseKey(dir, *text); !stored) return fail(stored.error());
  return true;
}

Result<nlohmann::json> App::PickLauncherBuild() {
  Shell* shell = ctx.load();
  if (!shell) return fail("no window for the file dialog");
  auto chosen = shell->openFile({"เลือก Zuvo.app หรือ Zuvo.exe ที่ build แล้ว", {}});
  if (!chosen) return fail(chosen.error());
  if (chosen->empty()) return nlohmann::json(nullptr);
  auto build = buildVersion(*chosen);
  if (!build) return fail(build.error());
  std::string trimmed = *chosen;
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
  std::string name = trimmed.substr(trimmed.find_last_of("/\\") == std::string::npos
                                        ? 0
                                        : trimmed.find_last_of("/\\") + 1);
  return nlohmann::json{{"path", *chosen}, {"name", name}, {"platform", build->platform},
                        {"version", build->version}};
}

// The command line is answered once the release upload is in the core; until then the
// launcher starts as usual.
CommandResult runCLI(const fs::path&, const std::vector<std::string>&) { return {}; }

}  // namespace zuvo
