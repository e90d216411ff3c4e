// The rules the store applies to a provider's addresses and cache headers.

#include <gtest/gtest.h>

#include "store/signin/oidc_http.h"

namespace zuvo::store::oidc {
namespace {

// https is allowed for any named host. Plain http is allowed only for 127.x addresses, localhost
// and [::1], and must be the real host: names that merely begin with these, or that put one before
// an @, are refused. Empty hosts, other schemes, an upper-case scheme and an empty string are
// refused too.
TEST(OidcHttpTest, ProviderAddressesAreHttpsOrThisMachine) {
  const std::pair<const char*, bool> cases[] = {
      {"https://accounts.google.com", true},
      {"https://id.example.test/realms/shop", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.9.9.9/x", true},
      {"http://localhost:3000/", true},
      {"http://[::1]:4000", true},
      {"http://accounts.google.com", false},
      {"http://127.0.0.1.evil.test/", false},
      {"http://127.attacker.test", false},
      {"http://localhost.evil.test", false},
      {"http://127.0.0.1@evil.test/", false},
      {"https://", false},
      {"https:///path", false},
      {"ftp://127.0.0.1", false},
      {"HTTPS://accounts.google.com", false},
      {"", false},
  };
  for (auto [url, allowed] : cases) EXPECT_EQ(isProviderURL(url), allowed) << url;
}

TEST(OidcHttpTest, CacheLifetimeFromCacheControl) {
  // max-age is read without regard to case. no-store, or no-cache beside a max-age, gives 0. A
  // negative value, trailing junk, or no max-age at all gives no lifetime.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"public, max-age=19845, must-revalidate, no-transform", 19845},
      {"MAX-AGE=60", 60},
      {"no-store", 0},
      {"max-age=3600, no-cache", 0},
      {"private", std::nullopt},
      {"max-age=-5", std::nullopt},
      {"max-age=12abc", std::nullopt},
      {"", std::nullopt},
  };
  for (auto [header, seconds] : cases) EXPECT_EQ(maxAgeSeconds(header), seconds) << header;
}

// Letters, digits and ~ _ . - are kept as they are. Everything else, including a space (sent as
// %20, not +) and each UTF-8 byte of a Thai letter, is percent-encoded.
TEST(OidcHttpTest, FormEncodingKeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(formEncode({{"redirect_uri", "https://shop.example/auth/callback"},
                        {"scope", "openid email"},
                        {"x", "a+b=c&d~_.-ก"}}),
            "redirect_uri=https%3A%2F%2Fshop.example%2Fauth%2Fcallback&scope=openid%20email&"
            "x=a%2Bb%3Dc%26d~_.-%E0%B8%81");
}

}  // namespace
}  // namespace zuvo::store::oidc
