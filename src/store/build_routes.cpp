// Game builds: the owner's upload in parts (start, part, finish, abort) and the download of
// a game's current build by its owners. The reserved game id "_launcher" with `signed`
// publishes a launcher release instead of a game build.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "store/crypto.h"
#include "store/download.h"
#include "store/exchange.h"
#include "store/files.h"
#include "store/games.h"
#include "store/routes.h"
#include "store/text.h"
#include "store/zip_size.h"

namespace zuvo::store {

namespace {

constexpr int64_t largestPart = 24 * 1024 * 1024;
constexpr size_t writeBlock = 1024 * 1024;
constexpr int64_t mostParts = 2000;
constexpr std::string_view launcherId = "_launcher";
constexpr int64_t longestNotes = 500;

using data::Upload;

std::filesystem::path partsFolder(Store& store, const std::string& uploadId) {
  return store.uploadsDir() / uploadId;
}

Result<Upload> findUpload(Store& store, const std::string& key, const std::string& uploadId) {
  if (!isHex(uploadId, 32)) return notFound("ไม่พบการอัปโหลดนี้");
  TRY_ASSIGN(auto upload, store.data->uploads.find(uploadId));
  if (!upload || upload->key != key) return notFound("ไม่พบการอัปโหลดนี้");
  return *upload;
}

// Uploads neither finished nor aborted within two days are dropped with their parts.
Result<void> forgetAbandonedUploads(Store& store) {
  int64_t cutoff = nowMillis() - 2LL * 24 * 3600 * 1000;
  TRY_ASSIGN(auto abandoned, store.data->uploads.startedBefore(cutoff));
  for (const std::string& uploadId : abandoned) {
    TRY_STATUS(store.data->uploads.remove(uploadId));
    if (isHex(uploadId, 32)) removeQuietly(partsFolder(store, uploadId));
  }
  return {};
}

Result<json> startUpload(Exchange& exchange) {
  TRY_ASSIGN(User admin, exchange.admin());
  TRY_ASSIGN(json body, exchange.body());
  Upload upload;
  upload.gameId = textMember(body, "game_id").value_or("");
  upload.platform = textMember(body, "platform").value_or("");
  upload.version = trim(textMember(body, "version").value_or(""));
  upload.entry = textMember(body, "entry").value_or("");
  upload.isSigned = boolMember(body, "signed").value_or(false);
  if (!isPlatform(upload.platform)) return badRequest("ระบบต้องเป็น win หรือ mac");
  if (!isVersion(upload.version)) {
    return badRequest("เวอร์ชันใช้ได้แค่ตัวเลข ตัวอังกฤษ จุด และขีด และต้องมีตัวเลขอย่างน้อยหนึ่งตัว เช่น 1.0.2");
  }
  if (!isEntryPath(upload.entry)) return badRequest("ชื่อตัวเปิดเกมไม่ถูกต้อง");
  if (upload.gameId == launcherId) {
    if (!upload.isSigned) return badRequest("ไฟล์ Launcher ต้องเซ็นก่อนอัปโหลด");
  } else {
    if (upload.isSigned) return badRequest("เกมไม่ต้องเซ็น");
    TRY_ASSIGN(auto game, findGame(exchange.store, upload.gameId));
    if (!game) return notFound("ไม่พบเกมนี้");
  }
  TRY_STATUS(forgetAbandonedUploads(exchange.store));
  upload.uploadId = randomHex(16);
  upload.key = "builds/" + upload.gameId + "/" + upload.platform + "/" + upload.uploadId + ".zip";
  TRY_STATUS(makeFolder(partsFolder(exchange.store, upload.uploadId)));
  TRY_STATUS(exchange.store.data->uploads.add(upload, admin.id, nowMillis()));
  return json{{"key", upload.key}, {"upload_id", upload.uploadId}};
}

// One part, written to disk as it arrives (the route streams its body); sending a part number again
// replaces it.
Result<json> receivePart(Exchange& exchange, const ContentReader& reader) {
  TRY_STATUS(exchange.admin());
  TRY_ASSIGN(Upload upload, findUpload(exchange.store, exchange.request.get_param_value("key"),
                                       exchange.request.get_param_value("upload_id")));
  std::string partText = exchange.request.get_param_value("part");
  int64_t part = 0;
  if (partText.empty() || partText.size() > 5) return badRequest("เลขส่วนไม่ถูกต้อง");
  for (char c : partText) {
    if (c < '0' || c > '9') return badRequest("เลขส่วนไม่ถูกต้อง");
    part = part * 10 + (c - '0');
  }
  if (part < 1 || part > mostParts) return badRequest("เลขส่วนไม่ถูกต้อง");

  auto folder = partsFolder(exchange.store, upload.uploadId);
  auto target = folder / (std::to_string(part) + ".part");
  auto temporary = folder / (std::to_string(part) + ".tmp-" + randomHex(6));
  int64_t size = 0;
  Sha256 digest;
  std::optional<Error> failure;
  // An abort while the part arrives removes its folder: that part's upload is gone (404),
  // which is no fault of ours.
  auto goneOr = [&](Error error) -> std::unexpected<Error> {
    auto still = exchange.store.data->uploads.exists(upload.uploadId);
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
  TRY_ASSIGN(bool live, exchange.store.data->uploads.putPart(upload.uploadId, {part, etag, size}));
  if (!live) return notFound("ไม่พบการอัปโหลดนี้");
  return json{{"etag", etag}, {"part", part}, {"size", size}};
}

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

// Checks the finish request against the start and the stored parts, then assembles the
// archive beside its final place; gives the archive's file name (inside `folder`).
Result<std::string> assemble(Exchange& exchange, const Upload& upload, const json& body,
                             const std::filesystem::path& folder) {
  auto same = [&](const char* key, const std::string& expected) {
    auto value = textMember(body, key);
    return !value || trim(*value) == expected;
  };
  if (!same("game_id", upload.gameId) || !same("platform", upload.platform) ||
      !same("version", upload.version) || !same("entry", upload.entry)) {
    return badRequest("ข้อมูลไม่ตรงกับตอนเริ่มอัปโหลด");
  }
  auto size = integerMember(body, "size");
  std::string sha256 = asciiLower(textMember(body, "sha256").value_or(""));
  if (!size || *size <= 0) return badRequest("ขนาดไฟล์ไม่ถูกต้อง");
  if (!isHex(sha256, 64)) return badRequest("ค่า sha256 ไม่ถูกต้อง");
  auto parts = body.find("parts");
  if (parts == body.end() || !parts->is_array() || parts->empty() ||
      static_cast<int64_t>(parts->size()) > mostParts) {
    return badRequest("รายการส่วนของไฟล์ไม่ถูกต้อง");
  }
  TRY_ASSIGN(auto stored, exchange.store.data->uploads.parts(upload.uploadId));
  if (stored.size() != parts->size()) return badRequest("ส่วนของไฟล์ไม่ครบ");
  for (size_t i = 0; i < parts->size(); i++) {
    const json& item = (*parts)[i];
    if (!item.is_object() || integerMember(item, "part") != static_cast<int64_t>(i + 1) ||
        stored[i].part != static_cast<int64_t>(i + 1) ||
        textMember(item, "etag").value_or("") != stored[i].etag) {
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
    for (size_t i = 1; i <= parts->size(); i++) {
      TRY_STATUS(copyInto(
          out, partsFolder(exchange.store, upload.uploadId) / (std::to_string(i) + ".part"), digest,
          total, buffer));
    }
    return syncFile(out);
  }();
  if (!built) {
    removeQuietly(temporary);
    return std::unexpected(built.error());
  }
  TRY_ASSIGN(std::string actual, orServerFault(digest.hex()));
  if (total != *size) {
    removeQuietly(temporary);
    return fail(400, "size", "ขนาดไฟล์ไม่ตรง (" + std::to_string(total) + " ไบต์)");
  }
  if (actual != sha256) {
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

Result<json> finishUpload(Exchange& exchange) {
  TRY_STATUS(exchange.admin());
  TRY_ASSIGN(json body, exchange.body());
  TRY_ASSIGN(Upload upload, findUpload(exchange.store, textMember(body, "key").value_or(""),
                                       textMember(body, "upload_id").value_or("")));
  bool launcher = upload.gameId == launcherId;
  std::string sig;
  std::string notes;
  if (launcher) {
    sig = textMember(body, "sig").value_or("");
    auto decoded = base64Decode(sig);
    if (!decoded || decoded->size() != 64) return badRequest("ลายเซ็นไม่ถูกต้อง");
    notes = trim(textMember(body, "notes").value_or(""));
    int64_t length = utf8Length(notes);
    if (length < 0 || length > longestNotes || !isCleanText(notes, true)) {
      return badRequest("ข้อความอัปเดตยาวเกิน 500 ตัวอักษร");
    }
  } else {
    TRY_ASSIGN(auto game, findGame(exchange.store, upload.gameId));
    if (!game) return notFound("ไม่พบเกมนี้");
  }
  auto folder = launcher ? exchange.store.releasesDir() : exchange.store.buildsDir();
  TRY_ASSIGN(std::string file, assemble(exchange, upload, body, folder));
  int64_t size = integerMember(body, "size").value_or(0);
  std::string sha256 = asciiLower(textMember(body, "sha256").value_or(""));
  int64_t now = nowMillis();
  // A build whose directory can't be read is still taken (as before); its room check then
  // goes by the archive's size.
  int64_t unpacked = launcher ? 0 : unpackedSize(folder / file).value_or(0);

  // The archive is in place; now the row that names it, then the old archive goes.
  std::optional<std::string> replaced;
  {
    // The archive's row replaces the old one and the upload ends in one transaction, so a
    // release (or build) and what the manifest says of it never disagree.
    TRY_ASSIGN(auto transaction, exchange.store.data->begin());
    TRY_ASSIGN(bool still, exchange.store.data->uploads.exists(upload.uploadId));
    if (!still) {
      removeQuietly(folder / file);
      return notFound("ไม่พบการอัปโหลดนี้");
    }
    if (launcher) {
      TRY_ASSIGN(replaced, exchange.store.data->releases.replace({upload.platform, upload.version,
                                                                  notes, sha256, sig, upload.entry,
                                                                  file, size, now}));
    } else {
      TRY_ASSIGN(replaced, exchange.store.data->catalogue.replaceBuild(
                               upload.gameId, upload.platform,
                               {upload.version, size, sha256, upload.entry, file, now, unpacked}));
    }
    TRY_STATUS(exchange.store.data->uploads.remove(upload.uploadId));
    TRY_STATUS(transaction.commit());
  }
  if (replaced && *replaced != file) removeQuietly(folder / *replaced);
  removeQuietly(partsFolder(exchange.store, upload.uploadId));
  return json{{"ok", true},
              {"build",
               {{"version", upload.version},
                {"size", size},
                {"sha256", sha256},
                {"entry", upload.entry},
                {"uploaded_at", now}}}};
}

Result<json> abortUpload(Exchange& exchange) {
  TRY_STATUS(exchange.admin());
  TRY_ASSIGN(json body, exchange.body());
  TRY_ASSIGN(Upload upload, findUpload(exchange.store, textMember(body, "key").value_or(""),
                                       textMember(body, "upload_id").value_or("")));
  TRY_STATUS(exchange.store.data->uploads.remove(upload.uploadId));
  removeQuietly(partsFolder(exchange.store, upload.uploadId));
  return json{{"ok", true}};
}

// The current build's archive, for an owner of the game or an admin.
Result<json> download(Exchange& exchange) {
  TRY_ASSIGN(User user, exchange.user());
  std::string gameId = exchange.capture(1);
  std::string platform = exchange.capture(2);
  TRY_ASSIGN(auto game, findGame(exchange.store, gameId));
  if (!game) return notFound("ไม่พบเกมนี้");
  if (!user.isAdmin()) {
    TRY_ASSIGN(bool owned, exchange.store.data->orders.hasLicence(user.id, game->id));
    if (!owned) return fail(403, "not_owned", "คุณยังไม่มีเกมนี้ ซื้อหรือกดรับก่อนแล้วค่อยโหลด");
  }
  if (!isPlatform(platform)) return notFound("ไม่มีไฟล์เกมสำหรับระบบนี้");
  auto build = game->builds.find(platform);
  if (build == game->builds.end()) return notFound("เกมนี้ยังไม่มีไฟล์สำหรับเครื่องนี้");
  TRY_STATUS(streamFile(exchange, exchange.store.buildsDir() / build->second.file,
                        game->id + "-" + platform + "-" + build->second.version + ".zip",
                        "application/zip", asciiLower(build->second.sha256)));
  exchange.response.set_header("X-Version", build->second.version);
  exchange.response.set_header("X-Entry", build->second.entry);
  exchange.response.set_header("X-Sha256", build->second.sha256);
  int64_t unpacked = build->second.unpackedSize;
  if (unpacked == 0) {  // a build from before sizes were recorded: measure it once
    unpacked = unpackedSize(exchange.store.buildsDir() / build->second.file).value_or(0);
    if (unpacked > 0)
      (void)exchange.store.data->catalogue.setUnpackedSize(build->second.file, unpacked);
  }
  if (unpacked > 0) exchange.response.set_header("X-Unpacked-Size", std::to_string(unpacked));
  exchange.response.set_header("Cache-Control", "private, no-store");
  return answered();
}

}  // namespace

BuildHandlers buildHandlers() {
  return {startUpload, receivePart, finishUpload, abortUpload, download};
}

}  // namespace zuvo::store
