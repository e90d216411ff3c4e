// Finding and staging a launcher update: the manifest, the signed download into `update/`,
// and the check of what is staged there.


#include <vector>
#include <cerrno>
#include <memory>

#include "core/store_client/api.h"
#include "base/files.h"
#include "core/settings.h"
#include "base/sha256.h"
#include "core/startup.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "core/update/updater.h"
#include "platform/platform.h"
#include "platform/system/files.h"
#include "release/signature.h"
#include "release/version.h"

namespace zuvo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDownloadFailed = "โหลดเวอร์ชันใหม่ไม่ได้ เช็คอินเทอร์เน็ต";
constexpr const char* kMismatch = "ไฟล์เวอร์ชันใหม่ที่โหลดมาไม่ตรงกับที่ร้านเซ็นไว้";

bool sameHex(std::string_view a, std::string_view b) { return asciiLower(a) == asciiLower(b); }

Result<std::string> hashFile(const fs::path& path) {
  TRY_ASSIGN(UniqueFd fd, openForReading(path));
  TRY_ASSIGN(FileDigest digest, sha256File(fd.get(), path.string()));
  return digest.sha256;
}

Result<Staged> parseStaged(std::string_view text) {
  try {
    auto value = nlohmann::json::parse(text);
    if (!value.is_object()) return fail("ready.json: not an object");
    Staged staged;
    staged.version = value.at("version").get<std::string>();
    staged.notes = value.at("notes").get<std::string>();
    staged.sha256 = value.at("sha256").get<std::string>();
    staged.sig = value.at("sig").get<std::string>();
    return staged;
  } catch (const nlohmann::json::exception& error) {
    return fail(std::string("ready.json: ") + error.what());
  }
}

// Writes the body into the open file and the hash, keeping at most `limit` bytes.
class ArchiveSink {
 public:
  ArchiveSink(int fd, int64_t limit) : fd_(fd), limit_(limit) {}
  Status add(std::string_view chunk) {
    if (count_ + static_cast<int64_t>(chunk.size()) > limit_)
      chunk = chunk.substr(0, static_cast<size_t>(limit_ - count_));
    count_ += static_cast<int64_t>(chunk.size());
    sha_.update(chunk);
    TRY_STATUS(writeAll(fd_, chunk));
    if (count_ >= limit_) return fail("the archive is longer than announced");
    return {};
  }
  int64_t count() const { return count_; }
  Result<std::string> hex() { return sha_.hex(); }

 private:
  int fd_;
  int64_t limit_;
  int64_t count_ = 0;
  Sha256 sha_;
};

}  // namespace

void to_json(nlohmann::json& j, const UpdateOffer& offer) {
  j = {{"version", offer.version}, {"notes", offer.notes}, {"manual", offer.manual}};
}

void to_json(nlohmann::json& j, const Staged& staged) {
  j = {{"version", staged.version},
       {"notes", staged.notes},
       {"sha256", staged.sha256},
       {"sig", staged.sig}};
}

HttpClient& updateDownloadClient() {
  static HttpClient client{std::chrono::duration_cast<std::chrono::milliseconds>(kUpdateDownloadLimit)};
  return client;
}

fs::path Updater::stagedZip() const { return updateDir() / ("Zuvo-" + platform + ".zip"); }

std::string Updater::skippedVersion() const {
  auto text = readFile(dir / "update-skip.txt");
  return text ? std::string(trim(*text)) : std::string();
}

Result<release::Manifest> Updater::fetchManifest() const {
  HttpRequest request;
  request.url = server + "/update/latest.json";
  // Only the store's own answer counts: a redirect could send the check to any host.
  request.redirects = Redirects::Refuse;
  request.stop = stop;
  auto answer = apiClient().send(request, kLargestManifest);
  if (!answer) return fail("ต่อเซิร์ฟเวอร์ไม่ได้");
  if (answer->status == 404) return release::Manifest{};
  if (answer->status != 200) return fail("update manifest: HTTP " + std::to_string(answer->status));
  auto manifest = release::parseManifest(answer->body);
  if (!manifest) return fail("update manifest: " + manifest.error().message);
  return manifest;
}

Status Updater::downloadUpdate(const std::string& version, const std::string& notes,
                               const release::File& file) const {
  if (auto verified = release::Verify(publicKey, platform, version, file.sha256, file.sig); !verified)
    return verified;
  if (file.url.empty() || file.url[0] != '/' || file.url.starts_with("//") || file.size < 1 ||
      file.size > kLargestRelease)
    return fail("update manifest: bad file entry");

  std::error_code ec;
  fs::remove_all(updateDir(), ec);
  if (!fs::create_directory(updateDir(), ec) && ec)
    return fail("mkdir " + updateDir().string() + ": " + ec.message());
  fs::permissions(updateDir(), fs::perms(0755), ec);

  fs::path part = stagedZip();
  part += ".part";
  UniqueFd fd;
  std::optional<ArchiveSink> sink;
  bool answered = false;
  long status = 0;
  HttpRequest request;
  request.url = server + file.url;
  request.redirects = Redirects::Refuse;  // the url was checked to be the store's own path
  request.stop = stop;
  HttpStream handlers;
  handlers.onHead = [&](const HttpAnswer& head) -> Status {
    answered = true;
    status = head.status;
    if (status != 200) return fail("update download: HTTP " + std::to_string(status));
    auto created = platform::createFile(part, 0644, platform::Create::truncate);
    if (!created) return fail(created.error());
    fd = std::move(*created);
    sink.emplace(fd.get(), file.size + 1);
    return {};
  };
  handlers.onData = [&](std::string_view chunk) { return sink->add(chunk); };
  auto streamed = downloadClient->stream(request, handlers);

  if (!answered) return fail(kDownloadFailed);
  if (status != 200) return fail("update download: HTTP " + std::to_string(status));
  if (!sink) {  // the .part file couldn't be made: that failure is the answer
    fs::remove_all(updateDir(), ec);
    return streamed ? fail("open " + part.string() + " failed") : fail(streamed.error());
  }
  bool closed = fd.get() >= 0 && platform::closeDescriptor(std::move(fd), part).has_value();
  auto digest = sink->hex();
  // A cut or stalled body, one byte too many, a failed write: all mean the archive isn't the
  // one that was signed.
  if (!streamed || !closed || sink->count() != file.size || !digest ||
      !sameHex(*digest, file.sha256)) {
    fs::remove_all(updateDir(), ec);
    return fail(kMismatch);
  }
  TRY_STATUS(platform::renameFile(part, stagedZip()));
  nlohmann::json record = Staged{version, notes, file.sha256, file.sig};
  return replaceFile(stagedInfo(), record.dump(), 0644);
}

Result<Staged> Updater::readStaged() const {
  auto text = readFile(stagedInfo());
  if (!text) return fail(text.error());
  auto staged = parseStaged(*text);
  if (!staged) return staged;
  if (auto verified = release::Verify(publicKey, platform, staged->version, staged->sha256, staged->sig);
      !verified)
    return fail(verified.error());
  return staged;
}

Result<Staged> Updater::verifyStaged() const {
  auto staged = readStaged();
  if (!staged) return staged;
  auto digest = hashFile(stagedZip());
  if (!digest) return fail(digest.error());
  if (!sameHex(*digest, staged->sha256)) return fail("ไฟล์อัปเดตในเครื่องถูกแก้ไข");
  return staged;
}

Result<std::optional<UpdateOffer>> Updater::fetchUpdate() const {
  auto manifest = fetchManifest();
  if (!manifest) return fail(manifest.error());
  auto picked = manifest->Pick(platform);
  if (!picked.file || !release::Newer(picked.version, ownVersion)) return std::nullopt;
  if (picked.version == skippedVersion()) return std::nullopt;
  UpdateOffer offer{picked.version, picked.notes, false};
  auto where = updateTarget();
  if (!where || !canReplace(*where)) {
    offer.manual = true;
    return offer;
  }
  if (auto staged = verifyStaged();
      staged && staged->version == picked.version && sameHex(staged->sha256, picked.file->sha256))
    return offer;
  if (auto downloaded = downloadUpdate(picked.version, picked.notes, *picked.file); !downloaded)
    return fail(downloaded.error());
  return offer;
}

}  // namespace zuvo
