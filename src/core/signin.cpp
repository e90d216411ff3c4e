// Account and sign-in: who is signed in, e-mail sign-in, sign-out, and the browser-based
// sign-in that polls the store until the person has picked an account.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/json_members.h"
#include "core/api.h"
#include "core/app.h"
#include "shell/shell.h"

namespace zuvo {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kGoogleDeadline = std::chrono::seconds(300);
constexpr auto kPollInterval = std::chrono::milliseconds(1500);
constexpr const char* kBadAnswer = "เซิร์ฟเวอร์ตอบผิดพลาด";
constexpr const char* kTooLong = "รอนานเกินไป กดเข้าสู่ระบบด้วย Google อีกครั้ง";

// A cancellation scope with a deadline: ends at the deadline or when cancelled.
class Scope {
 public:
  explicit Scope(Clock::time_point deadline) : deadline_(deadline) {}

  void cancel() {
    {
      std::lock_guard lock(mu_);
      cancelled_ = true;
    }
    wake_.notify_all();
  }

  // Waits until `until` or the end of the scope; true when the scope has ended.
  bool waitUntil(Clock::time_point until) {
    std::unique_lock lock(mu_);
    wake_.wait_until(lock, std::min(until, deadline_), [&] { return cancelled_; });
    return cancelled_ || Clock::now() >= deadline_;
  }

  bool cancelled() {
    std::lock_guard lock(mu_);
    return cancelled_;
  }

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  Clock::time_point deadline_;
};

// The raw text of a member, or "null" when it is absent.
RawJson member(const json& object, const char* key) {
  auto found = object.find(key);
  return RawJson{found == object.end() ? "null" : found->dump()};
}

}  // namespace

Result<RawJson> App::Me() {
  if (token().empty()) return RawJson{"null"};
  auto answer = call(*this, "GET", "/api/me", std::nullopt);
  if (!answer) {
    if (answer.error().isAuth()) {
      setToken("");
      return RawJson{"null"};
    }
    return std::unexpected(answer.error());
  }
  json decoded;
  try {
    decoded = json::parse(*answer);
  } catch (const json::parse_error& e) {
    return fail(e.what());
  }
  if (!decoded.is_object()) return fail(std::string("want an object, not ") + decoded.type_name());
  return member(decoded, "user");
}

Result<RawJson> App::signIn(const std::string& path, const json& body) {
  auto answer = call(*this, "POST", path, body);
  if (!answer) return std::unexpected(answer.error());
  json decoded = json::parse(*answer, nullptr, false);
  if (!decoded.is_object() || textMember(decoded, "token").value_or("").empty()) return fail(kBadAnswer);
  setToken(textMember(decoded, "token").value_or(""));
  return member(decoded, "user");
}

Result<RawJson> App::Login(const std::string& email, const std::string& password) {
  return signIn("/api/login", json{{"email", email}, {"password", password}});
}

Result<RawJson> App::Register(const std::string& email, const std::string& name,
                              const std::string& password) {
  return signIn("/api/register", json{{"email", email}, {"name", name}, {"password", password}});
}

void App::Logout() {
  if (!token().empty()) (void)call(*this, "POST", "/api/logout", std::nullopt);
  setToken("");
}

Result<RawJson> App::GoogleLogin() {
  auto scope = std::make_shared<Scope>(Clock::now() + kGoogleDeadline);
  {
    std::lock_guard lock(mu);
    if (cancelLogin) cancelLogin();
    cancelLogin = [scope] { scope->cancel(); };
  }
  // Every way out releases the scope, so a later cancel of this sign-in does nothing.
  struct Release {
    std::shared_ptr<Scope> scope;
    ~Release() { scope->cancel(); }
  } release{scope};

  auto started = call(*this, "POST", "/api/auth/google/start", std::nullopt);
  if (!started) return std::unexpected(started.error());
  json start = json::parse(*started, nullptr, false);
  if (!start.is_object() || textMember(start, "url").value_or("").empty()) return fail(kBadAnswer);
  json pollBody{{"login_id", textMember(start, "login_id").value_or("")}, {"poll_token", textMember(start, "poll_token").value_or("")}};

  openBrowser(textMember(start, "url").value_or(""));

  auto nextTick = Clock::now() + kPollInterval;
  while (!scope->waitUntil(nextTick)) {
    nextTick += kPollInterval;
    auto polled = call(*this, "POST", "/api/auth/google/poll", pollBody);
    if (!polled) {
      if (polled.error().api) return std::unexpected(polled.error());
      continue;  // no connection: the person may still finish; keep waiting
    }
    json answer = json::parse(*polled, nullptr, false);
    if (!answer.is_object()) return fail(kBadAnswer);
    if (textMember(answer, "status").value_or("") == "done" && !textMember(answer, "token").value_or("").empty()) {
      setToken(textMember(answer, "token").value_or(""));
      bringToFront();
      return member(answer, "user");
    }
    if (Clock::now() > nextTick) nextTick = Clock::now();  // a slow poll: don't burst
  }
  if (scope->cancelled()) return fail("cancelled");
  return fail(kTooLong);
}

void App::CancelGoogleLogin() {
  std::lock_guard lock(mu);
  if (cancelLogin) {
    cancelLogin();
    cancelLogin = nullptr;
  }
}

void App::OpenURL(const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return;
  if (Shell* shell = ctx.load()) shell->openBrowser(url);
}

void App::defaultOpenBrowser(const std::string& url) {
  if (Shell* shell = ctx.load()) shell->openBrowser(url);
}

}  // namespace zuvo
