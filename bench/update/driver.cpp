// Driver of the update benchmark (bench/update/run.sh; run by hand, never by CI).
//
//   driver serve ARCHIVE PORTFILE   serve ARCHIVE as the launcher release 9.0 ("win"), with
//                                   a manifest signed by a key of the driver's own, on a
//                                   free loopback port written to PORTFILE
//   driver stage URL DATADIR        check for an update as the launcher does, twice: the
//                                   first downloads and stages, the second finds it staged.
//                                   Prints both times and the requests the second made.

#include <fcntl.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/base64.h"
#include "core/update/updater.h"
#include "release/signature.h"

namespace {

using Clock = std::chrono::steady_clock;

// A fixed key pair for the benchmark only (RFC 8032, TEST 1).
std::string benchSeed() {
  // The seed is written as hex, and each pair of digits becomes one byte, so the 64 digits give
  // the 32-byte seed from which both serve and stage derive the same public key.
  const char* hex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
  std::string out;
  for (int i = 0; i < 64; i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

// Reads fd by offset with pread, so its file position is neither used nor moved; a failed or
// early-ending read stops the loop, leaving a digest of only what was read. Returns lowercase hex,
// 64 characters.
std::string fileSha256(int fd, size_t size) {
  std::vector<char> buffer(1 << 20);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  for (size_t offset = 0; offset < size;) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n <= 0) break;
    EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(n));
    offset += static_cast<size_t>(n);
  }
  unsigned char digest[32];
  unsigned length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < length; i++) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

std::atomic<int> manifestRequests{0}, archiveRequests{0};

int serve(const char* archive, const char* portFile) {
  int fd = ::open(archive, O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    std::perror(archive);
    return 1;
  }
  size_t size = static_cast<size_t>(info.st_size);
  std::string seed = benchSeed();
  std::string publicKey = *zuvo::release::publicKeyOf(seed);
  std::string sha = fileSha256(fd, size);
  // Signs the archive's hash for win and 9.0 with the seed stage also uses, so the updater's
  // signature check can match this manifest.
  std::string sig = *zuvo::release::signRelease(seed + publicKey, "win", "9.0", sha);
  // The url is a path on this same server, the archive route below, and size and sha256 describe
  // the served file.
  nlohmann::json manifest = {
      {"version", "9.0"},
      {"win",
       {{"url", "/update/win/9.0/Zuvo-win.zip"}, {"size", size}, {"sha256", sha}, {"sig", sig}}}};
  httplib::Server server;
  server.Get("/update/latest.json", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(manifest.dump(), "application/json");
  });
  server.Get(
      "/update/win/9.0/Zuvo-win.zip", [&](const httplib::Request&, httplib::Response& response) {
        // Range is not handled, so each request gets the whole file, read in steps of at most 1
        // MiB into a per-thread buffer; a read returning nothing or failing ends the response.
        response.set_content_provider(
            size, "application/zip", [fd](size_t offset, size_t length, httplib::DataSink& sink) {
              static thread_local std::vector<char> buffer(1 << 20);
              size_t want = std::min(length, buffer.size());
              ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
              if (n <= 0) return false;
              return sink.write(buffer.data(), static_cast<size_t>(n));
            });
      });
  // Each request's path goes to standard error on its own line, where the requests of each check
  // can be counted.
  server.set_logger([](const httplib::Request& request, const httplib::Response&) {
    std::fprintf(stderr, "request %s\n", request.path.c_str());
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (FILE* out = std::fopen(portFile, "w")) {
    std::fprintf(out, "%d\n", port);
    std::fclose(out);
  }
  server.listen_after_bind();
  return 0;
}

int stage(const char* url, const char* dataDir) {
  std::filesystem::create_directories(dataDir);
  std::filesystem::path install = std::filesystem::path(dataDir) / "install";
  std::filesystem::create_directories(install);
  zuvo::Updater updater(dataDir);
  updater.server = url;
  updater.ownVersion = "1.0";
  // Reports itself as 1.0 on win, the platform the manifest has an entry for.
  updater.platform = "win";
  std::string seed = benchSeed();
  // The updater takes the key as base64 text, from the same seed the server signs with.
  updater.publicKey = zuvo::base64Encode(*zuvo::release::publicKeyOf(seed));
  // Targets a file in the data folder's install folder, not this program's own path.
  updater.target = [install]() -> zuvo::Result<std::filesystem::path> {
    return install / "Zuvo.exe";
  };

  // Times one update check and returns its seconds, or -1 when it failed or offered nothing.
  auto timed = [&](const char* label) {
    auto start = Clock::now();
    auto offer = updater.fetchUpdate();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!offer || !*offer) {
      std::fprintf(stderr, "%s: %s\n", label,
                   offer ? "nothing offered" : offer.error().message.c_str());
      return -1.0;
    }
    return seconds;
  };
  double first = timed("download");
  // Both checks run even when the first fails; the second should find the release the first
  // staged.
  double second = timed("staged");
  if (first < 0 || second < 0) return 1;
  std::printf("download_s=%.3f staged_s=%.3f\n", first, second);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "serve" && argc == 4) return serve(argv[2], argv[3]);
  if (command == "stage" && argc == 4) return stage(argv[2], argv[3]);
  std::fprintf(stderr, "usage: driver serve ARCHIVE PORTFILE | driver stage URL DATADIR\n");
  return 2;
}
