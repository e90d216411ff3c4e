// The proxy a fixed proxy setting chooses: per scheme or for all, and never for an address
// on the bypass list.

#include <gtest/gtest.h>

#include "platform/proxy_choice.h"

namespace zuvo::platform {
namespace {

TEST(ProxyChoiceTest, TheSettingChoosesPerSchemeAndTheBypassListGoesDirect) {
  struct Case {
    const char* proxies;
    const char* bypass;
    const char* url;
    const char* chosen;
  };
  const Case cases[] = {
      {"proxy.corp:8080", "", "https://store.example/api/games", "http://proxy.corp:8080"},
      {"http=web:80;https=secure:443", "", "https://store.example/", "http://secure:443"},
      {"http=web:80;https=secure:443", "", "http://store.example/", "http://web:80"},
      {"ftp=files:21", "", "https://store.example/", ""},  // nothing for this scheme
      {"http=web:80; https = secure:443", "", "HTTPS://Store.Example/", "http://secure:443"},
      {"proxy:3128", "<local>", "http://intranet/x", ""},
      {"proxy:3128", "<local>", "http://127.0.0.1:8787/api", ""},
      {"proxy:3128", "<local>", "http://[::1]:8787/api", ""},
      {"proxy:3128", "<local>", "https://store.example/", "http://proxy:3128"},
      {"proxy:3128", "*.example; 10.*", "https://cdn.store.example/a.zip", ""},
      {"proxy:3128", "*.example;10.*", "http://10.1.2.3/", ""},
      {"proxy:3128", "*.example;10.*", "https://example.org/", "http://proxy:3128"},
      {"proxy:3128", "https://*.example", "http://a.example/", "http://proxy:3128"},
      {"proxy:3128", "https://*.example", "https://a.example/", ""},
      {"socks=s:1080;http://p:8", "", "https://a.example/", "http://p:8"},
      {"", "", "https://a.example/", ""},
      {"proxy:3128", "", "not a url", ""},
  };
  for (const Case& c : cases) {
    // Printing all three inputs names the failing row.
    EXPECT_EQ(chooseProxy(c.proxies, c.bypass, c.url), c.chosen)
        << c.proxies << " | " << c.bypass << " | " << c.url;
  }
}

}  // namespace
}  // namespace zuvo::platform
