// The launcher with a stand-in for its window, for the update tests under Wine, where the
// web view cannot run: the same App, the same bound methods and the same start-up as
// Zuvo.exe's window, with a shell that prints what the pages would be sent.
//   launcher_stand_in.exe --check          CheckForUpdate, as the sidebar's button calls it
//   launcher_stand_in.exe --stage          the window's start-up; ends at the first "update"
//   launcher_stand_in.exe --restart MS     as --stage, then RestartToUpdate as the pill calls
//                                          it; the process stays MS milliseconds after quit
//   launcher_stand_in.exe --wait-for PID   ends once process PID has ended (exit 1: still runs)
// Output: one line per step on standard output; the App's log on standard error.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/bindings.h"
#include "core/shell.h"
#include "core/startup.h"
#include "core/update/updater.h"
#include "platform/platform.h"

namespace {

using nlohmann::json;
using namespace zuvo;

constexpr std::chrono::seconds kLongestWaitForUpdate{60};

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string answer(const Result<json>& result) {
  return result ? "ok " + result->dump() : "failed " + result.error().message;
}

// Stands for the window: keeps the "update" event and the request to close.
class StandInShell final : public Shell {
 public:
  void emit(std::string_view name, const json& value) override {
    say("event " + std::string(name) + " " + value.dump());
    if (name != "update") return;
    std::lock_guard lock(mu_);
    update_ = value;
    changed_.notify_all();
  }
  Result<std::string> openFile(const OpenFileOptions&) override { return std::string(); }
  void openBrowser(const std::string&) override {}
  void unminimise() override {}
  void show() override {}
  void setAlwaysOnTop(bool) override {}
  void quit() override {
    say("quit");
    std::lock_guard lock(mu_);
    quit_ = true;
  }

  std::optional<json> waitForUpdate(std::chrono::seconds longest) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, longest, [this] { return update_.has_value(); });
    return update_;
  }
  bool quitAsked() {
    std::lock_guard lock(mu_);
    return quit_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::optional<json> update_;
  bool quit_ = false;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == L"--wait-for") {
    int process = std::stoi(args[1]);
    waitForExit(process, std::chrono::seconds(30));
    return platform::processAlive(process) ? 1 : 0;
  }
  if (args.empty()) {
    say("usage: launcher_stand_in.exe --check | --stage | --restart MS | --wait-for PID");
    return 2;
  }
  auto dir = dataDir();
  if (!dir) {
    say("failed data folder: " + dir.error().message);
    return 2;
  }
  say("process " + std::to_string(platform::processId()));
  auto app = App::create(*dir);
  Registry registry = bindApp(*app);
  StandInShell shell;
  int status = 0;
  if (args[0] == L"--check") {
    say("check " + answer(dispatch(registry, "CheckForUpdate", json::array())));
  } else {
    // The window's start-up: launcher.pid, the URL scheme, and the periodic update check,
    // whose first run (4 seconds on) downloads and stages what the store offers.
    app->startup(shell);
    auto update = shell.waitForUpdate(kLongestWaitForUpdate);
    if (!update) {
      say("no update event");
      status = 1;
    } else if (args[0] == L"--restart" && args.size() == 2) {
      // The event is sent before the check lets go of its busy key, and the update does not
      // start beside a running check: the pill is clicked once the check is over.
      for (int i = 0; i < 200 && app->jobs().anyBusyBut(""); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      say("info " + answer(dispatch(registry, "UpdateInfo", json::array())));
      auto restarted = dispatch(registry, "RestartToUpdate", json::array());
      say("restart " + answer(restarted));
      if (!restarted || !shell.quitAsked()) status = 1;
      // This program, still running, now lies beside the new one under the ".old" name.
      if (auto target = Updater(*dir).updateTarget()) {
        std::filesystem::path old = *target;
        old += ".old";
        std::error_code ec;
        say(std::string("old program ") +
            (std::filesystem::exists(old, ec) ? "moved aside" : "not found"));
      }
      // The window closes and the process ends, but not at once: the new program must wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[1])));
    }
  }
  app->shutdown();
  say("end");
  return status;
}
