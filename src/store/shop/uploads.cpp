#include "store/shop/uploads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/sha256.h"
#include "store/failures.h"
#include "store/shop/build_index.h"
#include "store/shop/crypto.h"
#include "store/shop/files.h"
#include "store/shop/launcher_program.h"
#include "store/shop/text.h"
#include "store/shop/zip_size.h"

namespace zuvo::store {

namespace {

constexpr int64_t largestPart = 24 * 1024 * 1024;
constexpr size_t writeBlock = 1024 * 1024;

using data::Upload;

Result<void> copyInto(const UniqueFd& out, const std::filesystem::path& from, Sha256& digest,
                      int64_t& total, std::vector<char>& buffer) {
  TRY_ASSIGN(auto in, openForReading(from));
  while (true) {
    ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return serverFault(std::string("read part: ") + std::strerror(errno));
    if (got == 0) return {};
    digest.update(buffer.data(), static_cast<size_t>(got));
    total += got;
    TRY_STATUS(writeAll(out, std::string_view(buffer.data(), static_cast<size_t>(got))));
  }
}

// Checks the claim against the stored parts, then joins them into the archive beside its
// final place; gives the archive's file name (inside `folder`).
Result<std::string> assemble(Store& store, const Upload& upload, const ArchiveClaim& claim,
                             const std::filesystem::path& folder) {
  TRY_ASSIGN(auto stored, store.data->uploads.parts(upload.uploadId));
  if (stored.size() != claim.etags.size()) return badRequest("ส่วนของไฟล์ไม่ครบ");
  for (size_t i = 0; i < claim.etags.size(); i++) {
    if (!claim.etags[i] || stored[i].part != static_cast<int64_t>(i + 1) ||
        *claim.etags[i] != stored[i].etag) {
      return badRequest("ส่วนของไฟล์ไม่ครบหรือไม่ตรงกัน");
    }
  }

  // The parts stay until the archive is whole, so the archive needs room of its own; better
  // said now than after copying most of it.
  int64_t partsSize = 0;
  for (const data::UploadPart& part : stored) partsSize += part.size;
  std::error_code spaceError;
  auto space = std::filesystem::space(folder, spaceError);
  if (!spaceError && space.available < static_cast<std::uintmax_t>(partsSize)) {
    logLine("error: no room for an archive of " + std::to_string(partsSize) + " bytes in " +
            folder.string());
    return diskFull();
  }

  // A fresh name each time, so two finishes of one upload never write the same file.
  std::string name =
      upload.gameId + "-" + upload.platform + "-" + upload.version + "-" + randomHex(8) + ".zip";
  auto temporary = folder / (name + ".tmp");
  Sha256 digest;
  int64_t total = 0;
  std::vector<char> buffer(1024 * 1024);
  auto built = [&]() -> Result<void> {
    TRY_ASSIGN(auto out, createFile(temporary));
    for (size_t i = 1; i <= claim.etags.size(); i++) {
      TRY_STATUS(copyInto(out, partsFolder(store, upload.uploadId) / (std::to_string(i) + ".part"),
                          digest, total, buffer));
    }
    return syncFile(out);
  }();
  if (!built) {
    removeQuietly(temporary);
    return std::unexpected(built.error());
  }
  TRY_ASSIGN(std::string actual, orServerFault(digest.hex()));
  if (total != claim.size) {
    removeQuietly(temporary);
    return fail(400, "size", "ขนาดไฟล์ไม่ตรง (" + std::to_string(total) + " ไบต์)");
  }
  if (actual != claim.sha256) {
    removeQuietly(temporary);
    return fail(400, "sha256", "ไฟล์ที่ได้รับไม่ตรงกับ sha256 ที่ส่งมา");
  }
  // A zip archive starts with a local file header.
  {
    TRY_ASSIGN(auto in, openForReading(temporary));
    char head[4] = {};
    if (::read(in.get(), head, 4) != 4 || std::memcmp(head, "PK\x03\x04", 4) != 0) {
      removeQuietly(temporary);
      return fail(400, "not_zip", "ไฟล์ที่อัปโหลดไม่ใช่ zip");
    }
  }
  auto renamed = renameDurably(temporary, folder / name);
  if (!renamed) {
    removeQuietly(temporary);
    return std::unexpected(renamed.error());
  }
  return name;
}

}  // namespace

std::filesystem::path partsFolder(const Store& store, const std::string& uploadId) {
  return store.uploadsDir() / uploadId;
}

Result<Upload> findUpload(Store& store, const std::string& key, const std::string& uploadId) {
  if (!isHex(uploadId, 32)) return notFound("ไม่พบการอัปโหลดนี้");
  TRY_ASSIGN(auto upload, store.data->uploads.find(uploadId));
  if (!upload || upload->key != key) return notFound("ไม่พบการอัปโหลดนี้");
  return *upload;
}

Result<void> forgetAbandonedUploads(Store& store) {
  int64_t cutoff = nowMillis() - 2LL * 24 * 3600 * 1000;
  TRY_ASSIGN(auto abandoned, store.data->uploads.startedBefore(cutoff));
  for (const std::string& uploadId : abandoned) {
    TRY_STATUS(store.data->uploads.remove(uploadId));
    if (isHex(uploadId, 32)) removeQuietly(partsFolder(store, uploadId));
  }
  return {};
}

Result<data::UploadPart> storePart(Store& store, const Upload& upload, int64_t part,
                                   const PartReader& reader) {
  auto folder = partsFolder(store, upload.uploadId);
  auto target = folder / (std::to_string(part) + ".part");
  auto temporary = folder / (std::to_string(part) + ".tmp-" + randomHex(6));
  int64_t size = 0;
  Sha256 digest;
  std::optional<Error> failure;
  // An abort while the part arrives removes its folder: that part's upload is gone (404),
  // which is no fault of ours.
  auto goneOr = [&](Error error) -> std::unexpected<Error> {
    auto still = store.data->uploads.exists(upload.uploadId);
    if (still && !*still) return notFound("ไม่พบการอัปโหลดนี้");
    return std::unexpected(std::move(error));
  };
  {
    auto created = createFile(temporary);
    if (!created) return goneOr(created.error());
    auto file = std::move(*created);
    // Small pieces are gathered into large writes; a large one is written as it is.
    std::string pending;
    auto write = [&](std::string_view bytes) {
      auto written = writeAll(file, bytes);
      if (!written) failure = written.error();
      return written.has_value();
    };
    auto flush = [&]() {
      bool written = write(pending);
      pending.clear();
      return written;
    };
    bool read = reader([&](const char* data, size_t length) {
      size += static_cast<int64_t>(length);
      if (size > largestPart) {
        failure = apiError(413, "too_large", "ส่วนของไฟล์ใหญ่เกิน 24 MB");
        return false;
      }
      digest.update(data, length);
      if (pending.empty() && length >= writeBlock) return write({data, length});
      pending.append(data, length);
      return pending.size() < writeBlock || flush();
    });
    if (!failure && !read) failure = apiError(400, "bad_request", "รับข้อมูลไม่ครบ ลองใหม่อีกครั้ง");
    if (!failure && !pending.empty()) flush();
  }
  // Parts are not synced one by one: a part lost in a crash can't slip through, because
  // finish checks the assembled archive's size and SHA-256, and that archive is synced.
  if (!failure && size == 0) failure = apiError(400, "bad_request", "ส่วนของไฟล์ว่างเปล่า");
  if (failure) {
    removeQuietly(temporary);
    return std::unexpected(*failure);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    std::string reason = std::strerror(errno);
    removeQuietly(temporary);
    auto gone = goneOr({});
    if (gone.error().status == 404) return gone;
    return serverFault("rename part: " + reason);
  }
  TRY_ASSIGN(std::string etag, orServerFault(digest.hex()));
  data::UploadPart stored{part, etag, size};
  TRY_ASSIGN(bool live, store.data->uploads.putPart(upload.uploadId, stored));
  if (!live) return notFound("ไม่พบการอัปโหลดนี้");
  return stored;
}

Result<int64_t> finishUpload(Store& store, const Upload& upload, const ArchiveClaim& claim,
                             const std::optional<ReleaseNote>& release) {
  bool launcher = release.has_value();
  auto folder = launcher ? store.releasesDir() : store.buildsDir();
  TRY_ASSIGN(std::string file, assemble(store, upload, claim, folder));
  if (launcher) {
    // A release no launcher could start is refused for good: the same parts make the same
    // archive, so the upload ends here with nothing of it kept.
    if (auto program = checkLauncherProgram(folder / file, upload.platform, upload.version);
        !program) {
      removeQuietly(folder / file);
      TRY_STATUS(store.data->uploads.remove(upload.uploadId));
      removeQuietly(partsFolder(store, upload.uploadId));
      return std::unexpected(program.error());
    }
  } else {
    // A build that some player's launcher could not install is refused now, with the reason,
    // rather than failing on every player's machine later.
    if (auto installable = checkInstallable(folder / file, upload.entry); !installable) {
      logLine("build " + upload.gameId + "/" + upload.platform +
              " refused: " + installable.error().code);
      removeQuietly(folder / file);
      return std::unexpected(installable.error());
    }
    // The chunks and the index are on disk before the row that makes the build current.
    if (auto indexed = indexBuild(store, file, claim.sha256); !indexed) {
      removeBuildFiles(store, file);
      return std::unexpected(indexed.error());
    }
  }
  int64_t now = nowMillis();
  // A game's directory was read above; the players' room check goes by what it unpacks to.
  int64_t unpacked = launcher ? 0 : unpackedSize(folder / file).value_or(0);

  // The archive is in place; now the row that names it, then the old archive goes.
  std::optional<std::string> replaced;
  {
    // The archive's row replaces the old one and the upload ends in one transaction, so a
    // release (or build) and what the manifest says of it never disagree.
    TRY_ASSIGN(auto transaction, store.data->begin());
    TRY_ASSIGN(bool still, store.data->uploads.exists(upload.uploadId));
    if (!still) {
      if (launcher)
        removeQuietly(folder / file);
      else
        removeBuildFiles(store, file);
      return notFound("ไม่พบการอัปโหลดนี้");
    }
    if (launcher) {
      TRY_ASSIGN(replaced, store.data->releases.replace(
                               {upload.platform, upload.version, release->notes, claim.sha256,
                                release->signature, upload.entry, file, claim.size, now}));
    } else {
      TRY_ASSIGN(replaced,
                 store.data->catalogue.replaceBuild(upload.gameId, upload.platform,
                                                    {upload.version, claim.size, claim.sha256,
                                                     upload.entry, file, now, unpacked}));
    }
    TRY_STATUS(store.data->uploads.remove(upload.uploadId));
    TRY_STATUS(transaction.commit());
  }
  if (launcher) store.config.changed();  // the config names the current releases
  if (replaced && *replaced != file) {
    if (launcher)
      removeQuietly(folder / *replaced);
    else
      removeBuildFiles(store, *replaced);
  }
  removeQuietly(partsFolder(store, upload.uploadId));
  return now;
}

}  // namespace zuvo::store
