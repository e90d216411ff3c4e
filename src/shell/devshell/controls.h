#pragma once
// What a test steers and reads through the devshell: the answers of the next file
// dialogs, the URLs the native side asked to open in a browser, and the window raises.
//
// Threads: every operation may be called from any thread.

#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/shell.h"

namespace zuvo::devshell {

// A dialog answer: the chosen path, or nothing when the person cancelled.
using DialogAnswer = std::optional<std::string>;

// {"answers": ["/path", null, ...]}: the answers in order.
Result<std::vector<DialogAnswer>> parseDialogAnswers(const nlohmann::json& body);

class TestControls {
 public:
  void queueDialogs(const std::vector<DialogAnswer>& answers);
  // The oldest queued answer; a cancel when the queue is empty.
  DialogAnswer nextDialog();

  void recordOpened(const std::string& url);
  std::vector<std::string> opened();

  void recordRaise();
  int64_t raises();

  // Whether the window counts as in front (a test sets it; in front at start).
  void setInFront(bool inFront);
  bool inFront();
  // Notices sent to the desktop, oldest first; click runs the one at `index`'s onClick.
  void recordNotice(Notice notice);
  nlohmann::json notices();
  bool click(size_t index);
  // The taskbar's last progress: null when none was shown or it was taken away.
  void recordProgress(std::optional<double> fraction);
  nlohmann::json progress();

 private:
  std::mutex mutex_;
  std::deque<DialogAnswer> dialogs_;
  std::vector<std::string> opened_;
  int64_t raises_ = 0;
  bool inFront_ = true;
  std::vector<Notice> notices_;
  std::optional<double> progress_;
};

}  // namespace zuvo::devshell
