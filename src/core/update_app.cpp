// The pages' side of launcher updates (CheckForUpdate, UpdateInfo, RestartToUpdate), the
// periodic check, and the start-up hook that finishes or applies an update.

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/app.h"
#include "base/log.h"
#include "core/startup.h"
#include "core/update_app.h"
#include "shell/shell.h"

namespace zuvo {

namespace {
// The first check comes four seconds after watchUpdates starts, then one every six hours.
constexpr std::chrono::seconds kFirstCheck{4};
constexpr std::chrono::hours kCheckInterval{6};
}  // namespace

Result<nlohmann::json> checkForUpdate(App& app, const Updater& updater) {
  if (updater.isDevelopment()) return nlohmann::json(nullptr);
  // While another caller holds the key, this call fails at once instead of starting a second
  // download into update/.
  if (!app.begin(kUpdateBusyKey)) return fail("กำลังตรวจหาเวอร์ชันใหม่อยู่ รอสักครู่");
  // The guard ends the busy key on every return after begin, failures included.
  struct Release {
    App& app;
    ~Release() { app.end(kUpdateBusyKey); }
  } release{app};
  auto found = updater.fetchUpdate();
  if (!found) return fail(found.error());
  // An offer is written through to_json, and no offer becomes JSON null, which also clears
  // app.update below.
  nlohmann::json result = *found ? nlohmann::json(**found) : nlohmann::json(nullptr);
  {
    std::lock_guard lock(app.mu);
    if (*found) app.update = result;
    else app.update.reset();
  }
  if (*found) app.emit("update", result);  // nothing reaches a page without a window
  return result;
}

Status restartToUpdate(App& app, const Updater& updater) {
  {
    std::lock_guard lock(app.mu);
    // Any held busy key other than the update's own blocks the restart.
    for (const auto& [key, held] : app.busy)
      if (held && key != kUpdateBusyKey) return fail("รอให้โหลดหรืออัปโหลดเกมเสร็จก่อน แล้วค่อยอัปเดต");
  }
  auto target = updater.applyStaged();
  if (!target) return fail(target.error());
  // An empty path from applyStaged means nothing was staged.
  if (target->empty()) return fail("ยังไม่มีเวอร์ชันใหม่ที่โหลดไว้");
  if (auto started = updater.relaunch(*target); !started)
    return fail("อัปเดตแล้ว แต่เปิดใหม่เองไม่ได้ ปิดแล้วเปิด Zuvo อีกครั้ง (" + started.error().message + ")");
  // Without a window there is no shell to quit.
  if (Shell* shell = app.ctx.load()) shell->quit();
  return {};
}

// Each call builds a fresh Updater on the app's data folder.
Result<nlohmann::json> App::CheckForUpdate() { return checkForUpdate(*this, Updater(dir)); }

Result<nlohmann::json> App::UpdateInfo() {
  std::lock_guard lock(mu);
  return update ? *update : nlohmann::json(nullptr);
}

Status App::RestartToUpdate() { return restartToUpdate(*this, Updater(dir)); }

void watchUpdates(App& app, std::stop_token stop) {
  Updater updater(app.dir);
  if (updater.isDevelopment()) return;
  std::mutex waitMu;
  std::condition_variable_any wake;
  // False when the stop came during the pause.
  auto pause = [&](auto length) {
    std::unique_lock lock(waitMu);
    // wait_for returns the predicate, always false here, both on timeout and on stop. The extra
    // stop check tells them apart, so the result is true only for a full pause.
    return !wake.wait_for(lock, stop, length, [] { return false; }) && !stop.stop_requested();
  };
  if (!pause(kFirstCheck)) return;
  do {
    // A failed check is only logged, and the loop carries on to the next pause.
    if (auto checked = checkForUpdate(app, updater); !checked)
      logLine("update check: " + checked.error().message);
  } while (pause(kCheckInterval));
}

bool startupUpdate(const std::filesystem::path& dataDir, const std::vector<std::string>& args) {
  return Updater(dataDir).startupUpdate(args);
}

}  // namespace zuvo
