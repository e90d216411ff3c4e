/*
 * Holds, behind one mutex, what a test steers and reads through the devshell. This covers a queue
 * of file-dialog answers consumed oldest first, the opened URLs, the desktop notices, a raise
 * counter, the in-front flag and the last taskbar progress. The shell records into it and the test
 * routes read it back, each read returning a copy or freshly built JSON.
 */
#include "shell/devshell/controls.h"

namespace zuvo::devshell {

Result<std::vector<DialogAnswer>> parseDialogAnswers(const nlohmann::json& body) {
  // Anything but an object holding an "answers" array fails. An empty array passes and queues
  // nothing.
  if (!body.is_object() || !body.contains("answers") || !body["answers"].is_array()) {
    return fail("want {\"answers\": [path or null, ...]}");
  }
  std::vector<DialogAnswer> answers;
  for (const auto& answer : body["answers"]) {
    if (answer.is_null()) {
      answers.emplace_back(std::nullopt);
    } else if (answer.is_string() && !answer.get_ref<const std::string&>().empty()) {
      answers.emplace_back(answer.get<std::string>());
    } else {
      // One bad entry fails the whole body, so none of its answers are queued.
      return fail("each answer must be a non-empty path or null");
    }
  }
  return answers;
}

void TestControls::queueDialogs(const std::vector<DialogAnswer>& answers) {
  std::lock_guard lock(mutex_);
  dialogs_.insert(dialogs_.end(), answers.begin(), answers.end());
}

DialogAnswer TestControls::nextDialog() {
  std::lock_guard lock(mutex_);
  if (dialogs_.empty()) return std::nullopt;
  DialogAnswer answer = std::move(dialogs_.front());
  dialogs_.pop_front();
  return answer;
}

void TestControls::recordOpened(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
}

// Returns a copy, so the caller reads the list without holding the lock.
std::vector<std::string> TestControls::opened() {
  std::lock_guard lock(mutex_);
  return opened_;
}

void TestControls::recordRaise() {
  std::lock_guard lock(mutex_);
  raises_++;
}

int64_t TestControls::raises() {
  std::lock_guard lock(mutex_);
  return raises_;
}

void TestControls::setInFront(bool inFront) {
  std::lock_guard lock(mutex_);
  inFront_ = inFront;
}

bool TestControls::inFront() {
  std::lock_guard lock(mutex_);
  return inFront_;
}

void TestControls::recordNotice(Notice notice) {
  std::lock_guard lock(mutex_);
  notices_.push_back(std::move(notice));
}

nlohmann::json TestControls::notices() {
  std::lock_guard lock(mutex_);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& notice : notices_)
    out.push_back({{"tag", notice.tag}, {"title", notice.title}, {"body", notice.body}});
  return out;
}

bool TestControls::click(size_t index) {
  std::function<void()> onClick;
  {
    std::lock_guard lock(mutex_);
    if (index >= notices_.size()) return false;
    // Copying the handler lets it run after the lock is released, even if the notice list grows
    // meanwhile.
    onClick = notices_[index].onClick;
  }
  if (onClick) onClick();  // outside the lock: it raises the window, which records here
  return true;
}

void TestControls::recordProgress(std::optional<double> fraction) {
  std::lock_guard lock(mutex_);
  progress_ = fraction;
}

nlohmann::json TestControls::progress() {
  std::lock_guard lock(mutex_);
  // An empty progress reads as JSON null, as after recordProgress(std::nullopt).
  return progress_ ? nlohmann::json(*progress_) : nlohmann::json(nullptr);
}

}  // namespace zuvo::devshell
