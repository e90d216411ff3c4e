// The account: the pages' store calls, who is signed in, e-mail sign-in, sign-out, and the
// browser-based sign-in that polls the store until the person has picked an account.

#include "core/store_client/signin.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/json_members.h"
#include "core/shell.h"
#include "core/store_client/browser_page.h"
#include "platform/platform.h"

namespace zuvo {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kGoogleDeadline = std::chrono::seconds(300);
constexpr auto kPollInterval = std::chrono::milliseconds(1500);
constexpr const char* kBadAnswer = "เซิร์ฟเวอร์ตอบผิดพลาด";
constexpr const char* kTooLong = "รอนานเกินไป กดเข้าสู่ระบบด้วย Google อีกครั้ง";
constexpr const char* kNoLoopback = "แอพเปิดช่องรับการเข้าสู่ระบบในเครื่องนี้ไม่ได้ ลองใหม่อีกครั้ง";
constexpr auto kListenSlice = std::chrono::milliseconds(200);

// The browser's return to this computer at the end of the store's sign-in, with the one-time
// proof that lets this launcher (and no other) collect the sign-in.
class BrowserReturn {
 public:
  void set(std::string proof) {
    std::lock_guard lock(mu_);
    proof_ = std::move(proof);
  }
  std::optional<std::string> proof() {
    std::lock_guard lock(mu_);
    return proof_;
  }

 private:
  std::mutex mu_;
  std::optional<std::string> proof_;
};

// The proof in "/signed-in?login_id=…&proof=…" when the login id is ours.
std::optional<std::string> proofFor(std::string_view target, std::string_view loginId) {
  size_t question = target.find('?');
  if (target.substr(0, question) != "/signed-in" || question == std::string_view::npos) return {};
  std::string_view query = target.substr(question + 1);
  std::optional<std::string_view> sentId, proof;
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    if (pair.starts_with("login_id=")) sentId = pair.substr(9);
    if (pair.starts_with("proof=")) proof = pair.substr(6);
  }
  bool hex = proof && proof->size() == 64 && std::all_of(proof->begin(), proof->end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
             });
  if (!sentId || *sentId != loginId || !hex) return {};
  return std::string(*proof);
}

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

// A path that stays below "/api/" as sent: libcurl removes "." and ".." segments (also
// percent-encoded ones) before sending, so a path holding any is refused.
bool inApi(std::string_view path) {
  if (path.size() < 5 || !path.starts_with("/api/")) return false;
  path = path.substr(0, path.find_first_of("?#"));
  for (size_t start = 1; start <= path.size();) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string segment;
    for (size_t i = start; i < end; i++) {
      bool encodedDot = path[i] == '%' && i + 2 < end && path[i + 1] == '2' &&
                        (path[i + 2] == 'e' || path[i + 2] == 'E');
      segment += encodedDot ? '.' : path[i];
      if (encodedDot) i += 2;
    }
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

Account::Account(const StoreClient& store, StateFile& state,
                 std::function<void(const std::string&)> openBrowser,
                 std::function<void()> bringToFront)
    : store_(store),
      state_(state),
      openBrowser_(std::move(openBrowser)),
      bringToFront_(std::move(bringToFront)) {}

Result<RawJson> Account::request(const std::string& method, const std::string& path,
                                 const json& body) {
  if (!inApi(path)) return fail("bad path");
  std::optional<json> sent;
  if (!body.is_null()) sent = body;
  std::string token = state_.token();
  auto answer = store_.callWithToken(token, method, path, sent);
  if (!answer) {
    if (answer.error().isAuth()) state_.clearTokenIf(token);
    return std::unexpected(answer.error());
  }
  return RawJson{std::move(*answer)};
}

Result<TaggedAnswer> Account::getUnlessKept(const std::string& path,
                                            const std::optional<TaggedAnswer>& kept) {
  if (!inApi(path)) return fail("bad path");
  std::string token = state_.token();
  auto answer = store_.getUnlessKept(token, path, kept);
  if (!answer && answer.error().isAuth()) state_.clearTokenIf(token);
  return answer;
}

Result<RawJson> Account::me() {
  std::string token = state_.token();
  if (token.empty()) return RawJson{"null"};
  auto answer = store_.callWithToken(token, "GET", "/api/me", std::nullopt);
  if (!answer) {
    if (answer.error().isAuth()) {
      state_.clearTokenIf(token);
      return RawJson{"null"};
    }
    return std::unexpected(answer.error());
  }
  json decoded = parseOutsideJson(*answer);
  if (decoded.is_discarded()) return fail(kBadAnswer);
  if (!decoded.is_object()) return fail(std::string("want an object, not ") + decoded.type_name());
  return member(decoded, "user");
}

Result<RawJson> Account::signIn(const std::string& path, const json& body) {
  auto answer = store_.call("POST", path, body);
  if (!answer) return std::unexpected(answer.error());
  json decoded = parseOutsideJson(*answer);
  if (!decoded.is_object() || textMember(decoded, "token").value_or("").empty())
    return fail(kBadAnswer);
  state_.setToken(textMember(decoded, "token").value_or(""));
  return member(decoded, "user");
}

Result<RawJson> Account::login(const std::string& email, const std::string& password) {
  return signIn("/api/login", json{{"email", email}, {"password", password}});
}

Result<RawJson> Account::registerAccount(const std::string& email, const std::string& name,
                                         const std::string& password) {
  return signIn("/api/register", json{{"email", email}, {"name", name}, {"password", password}});
}

void Account::logout() {
  if (!state_.token().empty()) (void)store_.call("POST", "/api/logout", std::nullopt);
  state_.setToken("");
}

Result<RawJson> Account::googleLogin() {
  auto scope = std::make_shared<Scope>(Clock::now() + kGoogleDeadline);
  {
    std::lock_guard lock(mu_);
    if (cancelLogin_) cancelLogin_();
    cancelLogin_ = [scope] { scope->cancel(); };
  }
  // Every way out releases the scope, so a later cancel of this sign-in does nothing.
  struct Release {
    std::shared_ptr<Scope> scope;
    ~Release() { scope->cancel(); }
  } release{scope};

  // The store's last sign-in page sends the browser here; only this computer's browser can
  // reach it, so a sign-in link passed on to someone else can't sign this launcher in.
  auto listener = platform::LoopbackListener::open();
  if (!listener) return fail(kNoLoopback);
  auto started =
      store_.call("POST", "/api/auth/google/start", json{{"loopback_port", listener->port()}});
  if (!started) return std::unexpected(started.error());
  json start = parseOutsideJson(*started);
  if (!start.is_object() || textMember(start, "url").value_or("").empty()) return fail(kBadAnswer);
  std::string loginId = textMember(start, "login_id").value_or("");
  json pollBody{{"login_id", loginId},
                {"poll_token", textMember(start, "poll_token").value_or("")}};

  BrowserReturn browserReturn;
  std::jthread returnListener([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      listener->serveOne(kListenSlice, [&](const std::string& target) {
        auto proof = proofFor(target, loginId);
        if (!proof) {
          return browserPage("ไม่ใช่การเข้าสู่ระบบที่แอพรออยู่", "กลับไปที่แอพ Zuvo แล้วกดเข้าสู่ระบบอีกครั้ง");
        }
        browserReturn.set(std::move(*proof));
        return browserPage("เข้าสู่ระบบเรียบร้อย", "กลับไปที่แอพ Zuvo ได้เลย ปิดหน้านี้ได้");
      });
    }
  });

  openBrowser_(textMember(start, "url").value_or(""));

  auto nextTick = Clock::now() + kPollInterval;
  while (!scope->waitUntil(nextTick)) {
    nextTick += kPollInterval;
    if (auto proof = browserReturn.proof()) pollBody["proof"] = *proof;
    auto polled = store_.call("POST", "/api/auth/google/poll", pollBody);
    if (!polled) {
      if (polled.error().api) return std::unexpected(polled.error());
      continue;  // no connection: the person may still finish; keep waiting
    }
    json answer = parseOutsideJson(*polled);
    if (!answer.is_object()) return fail(kBadAnswer);
    if (textMember(answer, "status").value_or("") == "done" &&
        !textMember(answer, "token").value_or("").empty()) {
      state_.setToken(textMember(answer, "token").value_or(""));
      bringToFront_();
      return member(answer, "user");
    }
    if (Clock::now() > nextTick) nextTick = Clock::now();  // a slow poll: don't burst
  }
  if (scope->cancelled()) return fail("cancelled");
  return fail(kTooLong);
}

void Account::cancelGoogleLogin() {
  std::lock_guard lock(mu_);
  if (cancelLogin_) {
    cancelLogin_();
    cancelLogin_ = nullptr;
  }
}

void openWebPage(Shell* shell, const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return;
  if (shell) shell->openBrowser(url);
}

}  // namespace zuvo
