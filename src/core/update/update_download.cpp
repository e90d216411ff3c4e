// Finding and staging a launcher update: the manifest, the signed download into `update/`,
// and the check of what is staged there.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/files.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/store_client/api.h"
#include "core/store_client/resumable.h"
#include "core/update/updater.h"
#include "platform/platform.h"
#include "platform/system/files.h"
#include "release/signature.h"
#include "release/version.h"

namespace zuvo {

namespace fs = std::filesystem;

namespace {

// Returned by downloadUpdate for every failure other than a refused or declined download, after
// the update folder has been removed.
constexpr const char* kDownloadFailed = "โหลดเวอร์ชันใหม่ไม่ได้ เช็คอินเทอร์เน็ต";
// Used both when the answer's length does not add up to the signed size and when the finished
// file's size or SHA-256 differs from the signed one.
constexpr const char* kMismatch = "ไฟล์เวอร์ชันใหม่ที่โหลดมาไม่ตรงกับที่ร้านเซ็นไว้";

// FIRST of "bytes FIRST-LAST/TOTAL" (the download checked its form).
int64_t rangeFirst(const std::string& text) {
  // Skips the six characters of "bytes " and lets strtoll stop at the dash: "bytes 500-999/1000"
  // gives 500. A text of six characters or fewer, an unparsable start or a negative one gives 0.
  return text.size() > 6 ? std::max<int64_t>(0, std::strtoll(text.c_str() + 6, nullptr, 10)) : 0;
}

// Digests are compared without regard to letter case, so "AB12" matches "ab12". Nothing else is
// normalised.
bool sameHex(std::string_view a, std::string_view b) {
  return asciiLower(a) == asciiLower(b);
}

// An open or read failure is passed on unchanged by TRY_ASSIGN. Only the hex digest of the whole
// file is kept.
Result<std::string> hashFile(const fs::path& path) {
  TRY_ASSIGN(UniqueFd fd, openForReading(path));
  TRY_ASSIGN(FileDigest digest, sha256File(fd.get(), path.string()));
  return digest.sha256;
}

Result<Staged> parseStaged(std::string_view text) {
  try {
    // at() throws for a missing key and get<std::string>() throws for a value of another type.
    // Both are nlohmann::json::exception and become a failure prefixed "ready.json: ". Extra keys
    // are ignored.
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

}  // namespace

void to_json(nlohmann::json& j, const UpdateOffer& offer) {
  j = {{"version", offer.version}, {"notes", offer.notes}, {"manual", offer.manual}};
}

// Writes the same four keys parseStaged reads, so a record written here reads back.
void to_json(nlohmann::json& j, const Staged& staged) {
  j = {{"version", staged.version},
       {"notes", staged.notes},
       {"sha256", staged.sha256},
       {"sig", staged.sig}};
}

// One client shared by every Updater, built on the first call with the ten-minute limit in
// milliseconds. Each Updater holds a pointer to it.
HttpClient& updateDownloadClient() {
  static HttpClient client{
      std::chrono::duration_cast<std::chrono::milliseconds>(kUpdateDownloadLimit)};
  return client;
}

fs::path Updater::updatePartial() const {
  // Kept outside updateDir, so the remove_all at the start of downloadUpdate does not throw away
  // progress from an earlier try.
  return dir / "tmp" / "_launcher-update.part";
}

fs::path Updater::stagedZip() const {
  return updateDir() / pathFromUtf8("Zuvo-" + platform + ".zip");
}

std::string Updater::skippedVersion() const {
  // A missing update-skip.txt gives an empty string. Whitespace around the version is trimmed
  // before fetchUpdate compares it.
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
  // 404 means the store publishes no update: an empty manifest comes back, not a failure.
  if (answer->status == 404) return release::Manifest{};
  if (answer->status != 200) return fail("update manifest: HTTP " + std::to_string(answer->status));
  auto manifest = release::parseManifest(answer->body);
  if (!manifest) return fail("update manifest: " + manifest.error().message);
  return manifest;
}

Status Updater::downloadUpdate(const std::string& version, const std::string& notes,
                               const release::File& file) const {
  // The signature is checked before anything on disk changes, so an unsigned entry leaves an
  // existing staged update alone.
  if (auto verified = release::Verify(publicKey, platform, version, file.sha256, file.sig);
      !verified)
    return verified;
  // The url must be a path on the store, with one leading slash and not "//", because it is
  // appended to server. The size must lie in 1..kLargestRelease.
  if (file.url.empty() || file.url[0] != '/' || file.url.starts_with("//") || file.size < 1 ||
      file.size > kLargestRelease)
    return fail("update manifest: bad file entry");

  std::error_code ec;
  // An earlier staged zip and ready.json are removed before downloading. A failure from here on
  // leaves no record to be mistaken for this version.
  fs::remove_all(updateDir(), ec);
  // False with no error code means the folder exists, which is accepted.
  if (!fs::create_directory(updateDir(), ec) && ec)
    return fail("mkdir " + updateDir().string() + ": " + ec.message());
  // A failure to set permissions is ignored.
  fs::permissions(updateDir(), fs::perms(0755), ec);

  // The download continues across tries and runs while the store serves the same file
  // (same ETag); it lives with the other partial downloads in the data folder's "tmp".
  ResumableDownload what;
  what.client = downloadClient;
  what.request.url = server + file.url;
  what.request.redirects = Redirects::Refuse;  // the url was checked to be the store's own path
  what.request.stop = stop;
  what.file = updatePartial();
  what.onHead = [&](const HttpAnswer& head) -> Status {
    if (head.status != 200 && head.status != 206)
      return fail("update download: HTTP " + std::to_string(head.status));
    // For a resumed 206 answer with "bytes 1000-4999/5000" and contentLength 4000, before is 1000,
    // and 1000 + 4000 must equal file.size 5000. A 200 answer must carry the whole size, and an
    // unknown length (negative) is refused.
    int64_t before = head.status == 206 ? rangeFirst(head.header("Content-Range")) : 0;
    // Never more than the signed size: the body is cut off at once instead of filling the disk.
    if (head.contentLength < 0 || before + head.contentLength != file.size) return fail(kMismatch);
    return {};
  };
  auto got = download(what);
  if (!got) {
    using Kind = DownloadFailure::Kind;
    auto kind = got.error().kind;
    // A broken, unreachable or stopped download keeps its partial for the next try. Any other kind
    // discards it.
    if (kind != Kind::broken && kind != Kind::unreachable && kind != Kind::stopped)
      discardPartial(what.file);
    if (kind == Kind::refused)  // the emptied update folder stays
      return fail("update download: HTTP " + std::to_string(got.error().status));
    fs::remove_all(updateDir(), ec);
    // A declined download passes its own error on unchanged. Every remaining kind gets
    // kDownloadFailed.
    if (kind == Kind::declined) return std::unexpected(got.error().error);
    return fail(kDownloadFailed);
  }
  // A cut body, one byte too many, another file: none is the archive that was signed.
  if (got->size != file.size || !sameHex(got->sha256, file.sha256)) {
    discardPartial(what.file);
    fs::remove_all(updateDir(), ec);
    return fail(kMismatch);
  }
  fs::path part = what.file;
  // If the rename fails, the partial is still discarded, and the update folder stays without
  // ready.json. readStaged then fails, so the next check downloads again.
  if (auto moved = platform::renameFile(part, stagedZip()); !moved) {
    discardPartial(part);
    return moved;
  }
  discardPartial(part);  // its record
  nlohmann::json record = Staged{version, notes, file.sha256, file.sig};
  // ready.json is written only after the zip is in place. It keeps the manifest's sha256 and sig
  // for verifyStaged to check again.
  return replaceFile(stagedInfo(), record.dump(), 0644);
}

Result<Staged> Updater::readStaged() const {
  auto text = readFile(stagedInfo());
  if (!text) return fail(text.error());
  auto staged = parseStaged(*text);
  if (!staged) return staged;
  // The record is read from disk, so its signature is checked again rather than trusted from when
  // it was written.
  if (auto verified =
          release::Verify(publicKey, platform, staged->version, staged->sha256, staged->sig);
      !verified)
    return fail(verified.error());
  return staged;
}

Result<Staged> Updater::verifyStaged() const {
  auto staged = readStaged();
  if (!staged) return staged;
  auto digest = hashFile(stagedZip());
  if (!digest) return fail(digest.error());
  // The whole staged zip is hashed and must match the signed digest in ready.json.
  if (!sameHex(*digest, staged->sha256)) return fail("ไฟล์อัปเดตในเครื่องถูกแก้ไข");
  return staged;
}

Result<std::optional<UpdateOffer>> Updater::fetchUpdate() const {
  auto manifest = fetchManifest();
  if (!manifest) return fail(manifest.error());
  auto picked = manifest->Pick(platform);
  // No file for this platform, or a version not newer than ownVersion, gives an empty optional,
  // not a failure.
  if (!picked.file || !release::Newer(picked.version, ownVersion)) return std::nullopt;
  if (picked.version == skippedVersion()) return std::nullopt;
  UpdateOffer offer{picked.version, picked.notes, false};
  auto where = updateTarget();
  // When the target can't be found or can't be replaced, the offer is marked manual and nothing is
  // downloaded.
  if (!where || !canReplace(*where)) {
    offer.manual = true;
    return offer;
  }
  // A verified staged update with the same version and hash is offered again without downloading.
  if (auto staged = verifyStaged();
      staged && staged->version == picked.version && sameHex(staged->sha256, picked.file->sha256))
    return offer;
  if (auto downloaded = downloadUpdate(picked.version, picked.notes, *picked.file); !downloaded)
    return fail(downloaded.error());
  return offer;
}

}  // namespace zuvo
