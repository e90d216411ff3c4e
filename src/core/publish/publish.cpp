// Publishing a launcher release from this computer: the signing key's import and check,
// picking a finished launcher build, and the `publish` command line.

#include "core/publish/publish.h"

#include <iostream>

#include "base/files.h"
#include "core/publish/release_key.h"
#include "core/publish/upload.h"
#include "core/settings.h"
#include "core/shell.h"
#include "core/startup.h"
#include "core/state_file.h"
#include "platform/system/files.h"

namespace zuvo {

namespace fs = std::filesystem;

// True only when the key file loads and its public key matches the store's key; any read or parse
// failure counts as not ready.
bool releaseKeyReady(const fs::path& dataDir) {
  return loadReleaseKey(dataDir, settings::releasePublicKey).has_value();
}

Result<bool> importReleaseKey(Shell* shell, const fs::path& dataDir) {
  if (!shell) return fail("no window for the file dialog");
  auto chosen = shell->openFile({"เลือกไฟล์กุญแจเซ็นอัปเดต (update_private_key.txt)", {}});
  if (!chosen) return fail(chosen.error());
  // An empty choice is a cancelled dialog: false, with no failure.
  if (chosen->empty()) return false;
  auto info = platform::pathInfo(pathFromUtf8(*chosen), platform::Follow::yes);
  // The size is checked, following links, before the file is read; a missing path and anything
  // over kLargestKeyFile bytes give the same not-a-key message.
  if (!info || info->size > static_cast<uint64_t>(kLargestKeyFile)) return fail(kNotAKeyFile);
  auto text = readFile(pathFromUtf8(*chosen));
  if (!text) return fail(text.error());
  if (auto key = parseReleaseKey(*text, settings::releasePublicKey); !key) return fail(key.error());
  // The text is stored only after parseReleaseKey has matched it to the store's public key, so a
  // wrong key never replaces one already kept.
  if (auto stored = storeReleaseKey(dataDir, *text); !stored) return fail(stored.error());
  return true;
}

Result<nlohmann::json> pickLauncherBuild(Shell* shell) {
  if (!shell) return fail("no window for the file dialog");
  auto chosen = shell->openFile({"เลือก Zuvo.app หรือ Zuvo.exe ที่ build แล้ว", {}});
  if (!chosen) return fail(chosen.error());
  // Null, not a failure, when the dialog is cancelled.
  if (chosen->empty()) return nlohmann::json(nullptr);
  auto build = buildVersion(pathFromUtf8(*chosen));
  if (!build) return fail(build.error());
  // Trailing separators are trimmed so a picked bundle such as "Zuvo.app/" is named "Zuvo.app".
  std::string trimmed = *chosen;
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
  std::string name = trimmed.substr(
      trimmed.find_last_of("/\\") == std::string::npos ? 0 : trimmed.find_last_of("/\\") + 1);
  return nlohmann::json{{"path", *chosen},
                        {"name", name},
                        {"platform", build->platform},
                        {"version", build->version}};
}

Status publishLauncher(const StoreClient& store, Jobs& jobs, const fs::path& dataDir,
                       const std::string& path, const std::string& notes) {
  // Checks and signing setup run before the job starts, so a bad build, a missing key or overlong
  // notes fail at once.
  auto prepared = prepareRelease(dataDir, pathFromUtf8(path), notes, settings::releasePublicKey);
  if (!prepared) return fail(prepared.error());
  Job job{.key = "upload:_launcher",
          .busyMessage = "กำลังอัปโหลด Launcher อยู่",
          .logName = "publish launcher " + prepared->platform + "/" + prepared->version,
          .last = Task{.id = "_launcher", .kind = "upload", .platform = prepared->platform}};
  // store and jobs are captured by reference and must outlive the upload; path, dataDir and the
  // prepared release are copied in.
  return jobs.start(std::move(job),
                    [&store, &jobs, release = *prepared, path, dataDir](std::stop_token stop) {
                      return upload(store, jobs, "_launcher", release.platform, release.version,
                                    pathFromUtf8(path), dataDir / "tmp", release.extraFields, stop);
                    });
}

CommandResult runCLI(const fs::path& dataDir, const std::vector<std::string>& args) {
  // Any first argument other than publish gives an empty result; handled results carry 2 after the
  // usage text, 1 for any failure and 0 once the upload is done.
  if (args.empty() || args[0] != "publish") return {};
  if (args.size() < 2) {
    std::cerr << "usage: Zuvo publish <Zuvo.app|Zuvo.exe> [\"อะไรใหม่\"]\n";
    return {true, 2};
  }
  const std::string& path = args[1];
  std::string notes = args.size() > 2 ? args[2] : "";
  StateFile state(dataDir / "launcher.json");
  // An empty token means no one has signed in on this machine, so the command stops before any
  // build is read.
  if (state.token().empty()) {
    std::cerr << "เข้าสู่ระบบด้วยบัญชีแอดมินในแอพ Zuvo บนเครื่องนี้ก่อน\n";
    return {true, 1};
  }
  auto prepared = prepareRelease(dataDir, pathFromUtf8(path), notes, settings::releasePublicKey);
  if (!prepared) {
    std::cerr << prepared.error().message << "\n";
    return {true, 1};
  }
  std::cout << "publishing Zuvo " << prepared->version << " for " << prepared->platform << "…\n"
            << std::flush;
  // No window: no task events, and no busy key in this process of its own.
  StoreClient store(baseURL(), [&state] { return state.token(); });
  Jobs silent;
  // Runs upload directly on this thread, with no stop token passed, reporting only to the console.
  if (auto sent = upload(store, silent, "_launcher", prepared->platform, prepared->version,
                         pathFromUtf8(path), dataDir / "tmp", prepared->extraFields);
      !sent) {
    std::cerr << sent.error().message << "\n";
    return {true, 1};
  }
  std::cout << "Zuvo " << prepared->version << " for " << prepared->platform << " is live\n";
  return {true, 0};
}

}  // namespace zuvo
