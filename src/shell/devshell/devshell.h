#pragma once
// The loopback devshell: the launcher's pages served to an ordinary browser on 127.0.0.1,
// page calls as POST requests, events as one server-sent event stream per page.
//
// Every request must come from a loopback peer and carry this start's secret: either the
// cookie that opening address() sets, or the header X-Zuvo-Secret. Anything else gets 403.
//
// Routes:    /                     the window document, with the runtime script added
//            /__zuvo/runtime.js    window.zuvo for the page
//            POST /__zuvo/call     {"method", "args"} -> {"result"} or {"error": text}
//            /__zuvo/events        the event stream
//            /<path>               the embedded front end
// Test controls:
//            POST /test/dialogs    {"answers": [path or null, ...]}: the next file dialogs
//            GET  /test/opened     {"urls": [...]}: URLs handed to openBrowser, oldest first,
//                                  and "folder:" with each folder handed to openFolder
//            GET  /test/raises     {"count": N}: calls of show()
//            POST /test/emit       {"name", "value"}: emit() -> {"reached": pages}
//            POST /test/front      {"front": bool}: whether the window counts as in front
//            GET  /test/notices    {"notices": [{"tag", "title", "body"}], "progress": 0-1 or null}
//            POST /test/click      {"index"}: the person clicks that notice
//
// Threads: run() holds the calling thread until quit(); everything else may be called
// from any thread.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "core/bindings.h"
#include "core/shell.h"
#include "shell/devshell/controls.h"
#include "shell/devshell/events.h"

namespace httplib {
class Server;
}

namespace zuvo {

class Devshell final : public Shell {
 public:
  // Binds 127.0.0.1:port (0 = any free port) and makes this start's secret. The socket
  // accepts connections from here on; run() answers them.
  static Result<std::unique_ptr<Devshell>> open(const Registry& registry, int port);
  ~Devshell() override;
  Devshell(const Devshell&) = delete;
  Devshell& operator=(const Devshell&) = delete;

  // "http://127.0.0.1:PORT/?s=SECRET": the page address a person or a test opens.
  std::string address() const;
  // Serves until quit().
  Status run();
  // Runs at the start of quit(), before the server waits for its workers: the owner cancels
  // the calls that would wait long (a browser sign-in). Set before run().
  void onQuit(std::function<void()> hook) { quitHook_ = std::move(hook); }

  void emit(std::string_view name, const nlohmann::json& value) override;
  Result<std::string> openFile(const OpenFileOptions& options) override;
  void openBrowser(const std::string& url) override;
  bool openFolder(const std::filesystem::path& folder) override;
  void unminimise() override;
  void show() override;
  bool inFront() override;
  void notify(const Notice& notice) override;
  void showProgress(std::optional<double> fraction) override;
  void setAlwaysOnTop(bool onTop) override;
  void quit() override;

 private:
  Devshell(const Registry& registry, std::string secret);
  void route();

  const Registry& registry_;
  const std::string secret_;
  int port_ = 0;
  std::string cookieName_;
  std::unique_ptr<httplib::Server> server_;
  devshell::EventHub events_;
  devshell::TestControls controls_;
  std::atomic<bool> quitting_{false};
  std::function<void()> quitHook_;
};

}  // namespace zuvo
