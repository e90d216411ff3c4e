// The proxy of the user's Windows settings for an address, through WinHTTP: a proxy script
// (named, or found through DHCP and DNS) decides first; a fixed proxy with its bypass list
// otherwise.

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <map>
#include <mutex>

#include "platform/platform.h"
#include "platform/proxy_choice.h"
#include "platform/system/windows_support.h"

namespace zuvo::platform {
namespace {

using Clock = std::chrono::steady_clock;
// Finding a proxy script can take seconds: one answer per scheme and host serves for a while.
constexpr auto kRemembered = std::chrono::minutes(5);

struct Remembered {
  std::string proxy;
  Clock::time_point until;
};

std::string schemeAndHost(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end);
}

// GlobalFree for WinHTTP's strings.
struct GlobalText {
  LPWSTR text = nullptr;
  ~GlobalText() {
    if (text) GlobalFree(text);
  }
  std::string utf8() const { return text ? utf8FromWide(text) : std::string(); }
};

// The proxy a script chooses; nothing when there is no script or it could not be run.
std::optional<std::string> scriptProxy(const std::wstring& url, bool autoDetect,
                                       LPCWSTR scriptUrl) {
  if (!autoDetect && !scriptUrl) return std::nullopt;
  HINTERNET session = WinHttpOpen(L"Zuvo", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return std::nullopt;
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (scriptUrl) {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = scriptUrl;
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  BOOL found = WinHttpGetProxyForUrl(session, url.c_str(), &options, &info);
  WinHttpCloseHandle(session);
  if (!found) return std::nullopt;
  GlobalText proxies{info.lpszProxy}, bypass{info.lpszProxyBypass};
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return std::string();
  // A script's answer may list several proxies; the first is the one it prefers.
  std::string first = proxies.utf8();
  first = first.substr(0, first.find_first_of("; "));
  if (first.empty()) return std::string();
  return first.find("://") == std::string::npos ? "http://" + first : first;
}

std::string askSettings(const std::string& url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
  GlobalText script{config.lpszAutoConfigUrl}, proxies{config.lpszProxy},
      bypass{config.lpszProxyBypass};
  if (auto chosen = scriptProxy(wideFromUtf8(url), config.fAutoDetect, script.text)) {
    return *chosen;
  }
  return chooseProxy(proxies.utf8(), bypass.utf8(), url);
}

}  // namespace

std::string systemProxy(const std::string& url) {
  static std::mutex mu;
  static std::map<std::string, Remembered> remembered;
  std::string key = schemeAndHost(url);
  {
    std::lock_guard lock(mu);
    if (auto found = remembered.find(key);
        found != remembered.end() && Clock::now() < found->second.until) {
      return found->second.proxy;
    }
  }
  std::string proxy = askSettings(url);
  std::lock_guard lock(mu);
  remembered[key] = {proxy, Clock::now() + kRemembered};
  return proxy;
}

}  // namespace zuvo::platform
