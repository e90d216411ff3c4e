#include "shell/devshell/controls.h"

namespace zuvo::devshell {

Result<std::vector<DialogAnswer>> parseDialogAnswers(const nlohmann::json& body) {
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

}  // namespace zuvo::devshell
