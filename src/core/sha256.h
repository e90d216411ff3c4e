// Streaming SHA-256 on OpenSSL: bytes fed in pieces, the digest as lower-case hex.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo {

class Sha256 {
 public:
  Sha256();
  // A failing step is remembered; hex() then answers nothing.
  void add(std::string_view bytes);
  std::optional<std::string> hex();

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
  bool ok_ = false;
};

}  // namespace zuvo
