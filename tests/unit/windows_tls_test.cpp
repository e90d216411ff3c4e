// The store client over TLS on Windows: a server whose certificate leads to none of the
// trusted roots is refused. The server is started by scripts/windows-test.sh (openssl
// s_server with a certificate made for the run), outside Wine.

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/files.h"
#include "core/store_client/http.h"
#include "core/store_client/trusted_roots.h"
#include "windows/windows_support.h"

namespace zuvo {
namespace {

using namespace std::chrono_literals;

struct TlsServer {
  std::string url;
  std::string certificate;  // PEM: the server's own, self-signed
};

std::optional<TlsServer> tlsServer() {
  const char* port = std::getenv("ZUVO_TEST_TLS_PORT");
  const char* certificate = std::getenv("ZUVO_TEST_TLS_CERT");
  if (!port || !certificate) return std::nullopt;
  // The run's files are the Linux side's: Wine shows its root as drive Z:.
  std::string path = certificate;
  if (path.starts_with('/')) path = "Z:" + path;
  auto pem = readFile(pathFromUtf8(path));
  if (!pem) return std::nullopt;
  return TlsServer{"https://localhost:" + std::string(port) + "/", *pem};
}

HttpRequest get(const std::string& url) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  return request;
}

TEST(WindowsTlsTest, AServerOutsideTheTrustedRootsIsRefused) {
  auto server = tlsServer();
  if (!server) GTEST_SKIP() << "needs the TLS server of scripts/windows-test.sh";
  ASSERT_FALSE(trustedRoots().empty()) << "the Windows build names its roots";

  HttpClient client(20s);
  auto refused = client.send(get(server->url), 4096);
  ASSERT_FALSE(refused) << "status " << refused->status;

  // The same server with its certificate as the one trusted root is answered: the refusal
  // above was the trust decision, not a connection that could not be made.
  HttpClient trusting(20s);
  trusting.setTrustedRoots(server->certificate);
  auto answered = trusting.send(get(server->url), 4096);
  ASSERT_TRUE(answered) << answered.error().message << " (refused with: " << refused.error().message
                        << ")";
  EXPECT_EQ(answered->status, 200);

  // Why the build names its roots: left to Schannel's own check, Windows refuses the server
  // but Wine lets it through.
  HttpClient systemRoots(20s);
  systemRoots.setTrustedRoots("");
  auto bySystem = systemRoots.send(get(server->url), 4096);
  EXPECT_EQ(bySystem.has_value(), zuvo::testing::underWine());
}

}  // namespace
}  // namespace zuvo
