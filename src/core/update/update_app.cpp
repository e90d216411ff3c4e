// The pages' side of launcher updates (CheckForUpdate, UpdateInfo, RestartToUpdate), the
// periodic check, and the start-up hook that finishes or applies an update.

#include "core/update/update_app.h"

#include <condition_variable>

#include "base/log.h"
#include "core/settings.h"
#include "core/shell.h"
#include "core/startup.h"
#include "platform/platform.h"

namespace zuvo {

namespace {
constexpr const char* kCheckRunning = "กำลังตรวจหาเวอร์ชันใหม่อยู่ รอสักครู่";
constexpr const char* kWaitForJobs = "รอให้โหลดหรืออัปโหลดเกมเสร็จก่อน แล้วค่อยอัปเดต";
constexpr std::chrono::seconds kFirstCheck{4};
constexpr std::chrono::hours kCheckInterval{6};
}  // namespace

LauncherUpdates::LauncherUpdates(Jobs& jobs) : jobs_(jobs) {}

Result<nlohmann::json> LauncherUpdates::check(const Updater& updater) {
  if (updater.isDevelopment()) return nlohmann::json(nullptr);
  if (!jobs_.begin(kUpdateBusyKey)) return fail(kCheckRunning);
  struct Release {
    Jobs& jobs;
    ~Release() { jobs.end(kUpdateBusyKey); }
  } release{jobs_};
  Updater stoppable = updater;
  stoppable.stop = stop_.get_token();
  auto found = stoppable.fetchUpdate();
  if (!found) return fail(found.error());
  nlohmann::json result = *found ? nlohmann::json(**found) : nlohmann::json(nullptr);
  {
    std::lock_guard lock(mu_);
    if (*found)
      offer_ = result;
    else
      offer_.reset();
  }
  if (*found) jobs_.emit("update", result);  // nothing reaches a page without a window
  return result;
}

nlohmann::json LauncherUpdates::offer() {
  std::lock_guard lock(mu_);
  return offer_ ? *offer_ : nlohmann::json(nullptr);
}

Status LauncherUpdates::restart(const Updater& updater, Shell* shell) {
  // The update's own busy key, so no check replaces the staged files while they are put in
  // place; and from the same step on no job starts, since the launcher is about to quit.
  if (auto closed = jobs_.closeFor(kUpdateBusyKey, kWaitForJobs, kCheckRunning); !closed)
    return closed;
  auto applied = [&]() -> Status {
    auto target = updater.applyStaged();
    if (!target) return fail(target.error());
    if (target->empty()) return fail("ยังไม่มีเวอร์ชันใหม่ที่โหลดไว้");
    if (auto started = updater.relaunch(*target); !started)
      return fail("อัปเดตแล้ว แต่เปิดใหม่เองไม่ได้ ปิดแล้วเปิด Zuvo อีกครั้ง (" + started.error().message + ")");
    return {};
  }();
  if (!applied) {
    jobs_.reopen(kUpdateBusyKey);  // the window stays: jobs are welcome again
    return applied;
  }
  if (shell) shell->quit();
  return {};
}

void LauncherUpdates::watch(const Updater& updater, std::stop_token stop) {
  // An update replaces the installed program in place: each start of it brings the installer's
  // Installed-apps entry to the version that now runs.
  if (auto executable = platform::executablePath()) {
    if (auto noted = platform::noteInstalledVersion(*executable, settings::version); !noted) {
      logLine("installed version: " + noted.error().message);
    }
  }
  if (updater.isDevelopment()) return;
  std::mutex waitMu;
  std::condition_variable_any wake;
  // False when the stop came during the pause.
  auto pause = [&](auto length) {
    std::unique_lock lock(waitMu);
    return !wake.wait_for(lock, stop, length, [] { return false; }) && !stop.stop_requested();
  };
  if (!pause(kFirstCheck)) return;
  do {
    if (auto checked = check(updater); !checked)
      logLine("update check: " + checked.error().message);
  } while (pause(kCheckInterval));
}

bool startupUpdate(const std::filesystem::path& dataDir, const std::vector<std::string>& args) {
  return Updater(dataDir).startupUpdate(args);
}

}  // namespace zuvo
