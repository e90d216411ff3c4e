#pragma once
// Launcher self-update: finding, downloading and staging a signed release, and putting it in
// place of the running program. The Updater holds only what these steps need (data folder,
// own version, platform, release key, store address) so tests can set each one.
//
// Threads: only the holder of the "_update" busy key downloads into `update/`; applying runs
// at start-up or on one bridge call. An Updater's fields are set before use and not changed.

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/store_client/http.h"
#include "release/manifest.h"

namespace zuvo {

inline constexpr int64_t kLargestRelease = 314'572'800;  // 300 MiB
inline constexpr size_t kLargestManifest = 65'536;
inline constexpr std::chrono::minutes kUpdateDownloadLimit{10};
inline constexpr const char* kDevelopmentVersion = "dev";
inline constexpr const char* kUpdateBusyKey = "_update";

// What the pages learn of an update on offer.
struct UpdateOffer {
  std::string version;
  std::string notes;
  bool manual = false;  // the launcher can't replace itself where it is; nothing was downloaded
};
void to_json(nlohmann::json& j, const UpdateOffer& offer);

// The record of a downloaded update (ready.json).
struct Staged {
  std::string version;
  std::string notes;
  std::string sha256;
  std::string sig;
};
void to_json(nlohmann::json& j, const Staged& staged);

// The third HTTP client: update downloads, 10 minutes for the whole request.
HttpClient& updateDownloadClient();

// The place an update replaces, from the launcher's own path: a macOS app that the system
// runs from a read-only translocated copy is updated in /Applications instead.
std::filesystem::path updateTargetFrom(const std::filesystem::path& launcher);

class Updater {
 public:
  explicit Updater(std::filesystem::path dataDir);  // build-time version, platform and key

  std::filesystem::path dir;
  std::string ownVersion;
  std::string platform;
  std::string publicKey;  // standard Base64
  std::string server;     // base URL of the store
  int ownProcess = 0;
  HttpClient* downloadClient;
  // Hooks, replaceable by tests: where an update goes, and each single rename attempt.
  std::function<Result<std::filesystem::path>()> target;
  std::function<Status(const std::filesystem::path&, const std::filesystem::path&)> renameOnce;
  std::chrono::milliseconds renamePause{200};
  // How long a program started in place of this one has to report that it started.
  std::chrono::milliseconds startLimit{20'000};
  std::stop_token stop;  // ends the manifest request and the download early when set

  // --- finding and downloading ---
  std::filesystem::path updateDir() const { return dir / "update"; }
  std::filesystem::path stagedZip() const;
  // "tmp/_launcher-update.part": the download of an update, kept to continue while it can.
  std::filesystem::path updatePartial() const;
  std::filesystem::path stagedInfo() const { return updateDir() / "ready.json"; }
  std::string skippedVersion() const;
  Result<release::Manifest> fetchManifest() const;
  Status downloadUpdate(const std::string& version, const std::string& notes,
                        const release::File& file) const;
  Result<Staged> verifyStaged() const;
  // The staged record with its signature checked; the archive is not looked at.
  Result<Staged> readStaged() const;
  Result<std::optional<UpdateOffer>> fetchUpdate() const;

  // --- applying ---
  Result<std::filesystem::path> updateTarget() const { return target(); }
  bool canReplace(const std::filesystem::path& path) const;
  Status renameRetry(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // Gives the target, or an empty path when nothing was applied.
  Result<std::filesystem::path> applyStaged() const;
  // Starts the program put in place by RestartToUpdate; it waits for this process to end.
  Status relaunch(const std::filesystem::path& program) const;
  // Starts the program an update at start-up put in place and waits for its report that it
  // started; true when it came. When the program ends first or the time runs out, the
  // program is ended and rolled back.
  bool startUpdated(const std::filesystem::path& program) const;
  // The program an update started: says so (update-started.txt), then removes what the
  // update left once the program that started it (`oldProcess`) has ended.
  void reportStarted(int oldProcess) const;
  void checkExpected() const;
  // Puts the program that an update moved aside (".old") back under the target's name and
  // skips the version the update promised (`promised` when update-expect.txt is gone): for
  // a new program that could not be started.
  void rollBack(const std::filesystem::path& target, std::string_view promised = {}) const;
  bool otherCopyRunning() const;
  // Returns true when an updated copy was started and this process must end.
  bool startupUpdate(const std::vector<std::string>& args) const;

  bool isDevelopment() const { return ownVersion == kDevelopmentVersion; }
};

void waitForExit(int process, std::chrono::milliseconds longest);

// The old program's process number when this one was started by an update at start-up
// ("--after-update=N"): it waits for this program's report.
std::optional<int> startedByUpdate(const std::vector<std::string>& args);

}  // namespace zuvo
