// Game builds: the owner's upload in parts (start, part, finish, abort) and the download of
// a game's current build by its owners. The reserved game id "_launcher" with `signed`
// publishes a launcher release instead of a game build. The parts and the archive they make
// are the shop's (shop/uploads.h).

#include <sys/stat.h>

#include "base/log.h"
#include "base/text.h"
#include "store/routes/download.h"
#include "store/routes/exchange.h"
#include "store/routes/routes.h"
#include "store/shop/build_index.h"
#include "store/shop/chunks.h"
#include "store/shop/crypto.h"
#include "store/shop/files.h"
#include "store/shop/games.h"
#include "store/shop/text.h"
#include "store/shop/uploads.h"
#include "store/shop/zip_size.h"

namespace zuvo::store {

namespace {

constexpr std::string_view launcherId = "_launcher";
constexpr int64_t longestNotes = 500;
// Chunks in one batch: about 4 MiB of an average game's.
constexpr size_t kMostChunksAsked = 256;

using data::Upload;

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
  TRY_ASSIGN(Upload upload, findUpload(exchange.store, exchange.request.paramValue("key"),
                                       exchange.request.paramValue("upload_id")));
  std::string partText = exchange.request.paramValue("part");
  int64_t part = 0;
  if (partText.empty() || partText.size() > 5) return badRequest("เลขส่วนไม่ถูกต้อง");
  for (char c : partText) {
    if (c < '0' || c > '9') return badRequest("เลขส่วนไม่ถูกต้อง");
    part = part * 10 + (c - '0');
  }
  if (part < 1 || part > mostUploadParts) return badRequest("เลขส่วนไม่ถูกต้อง");

  TRY_ASSIGN(data::UploadPart stored, storePart(exchange.store, upload, part, reader));
  return json{{"etag", stored.etag}, {"part", part}, {"size", stored.size}};
}

// What the finish request says the archive is, checked against what the start said.
Result<ArchiveClaim> readClaim(const Upload& upload, const json& body) {
  auto same = [&](const char* key, const std::string& expected) {
    auto value = textMember(body, key);
    return !value || trim(*value) == expected;
  };
  if (!same("game_id", upload.gameId) || !same("platform", upload.platform) ||
      !same("version", upload.version) || !same("entry", upload.entry)) {
    return badRequest("ข้อมูลไม่ตรงกับตอนเริ่มอัปโหลด");
  }
  ArchiveClaim claim;
  auto size = integerMember(body, "size");
  claim.sha256 = asciiLower(textMember(body, "sha256").value_or(""));
  if (!size || *size <= 0) return badRequest("ขนาดไฟล์ไม่ถูกต้อง");
  if (!isHex(claim.sha256, 64)) return badRequest("ค่า sha256 ไม่ถูกต้อง");
  claim.size = *size;
  auto parts = body.find("parts");
  if (parts == body.end() || !parts->is_array() || parts->empty() ||
      static_cast<int64_t>(parts->size()) > mostUploadParts) {
    return badRequest("รายการส่วนของไฟล์ไม่ถูกต้อง");
  }
  for (size_t i = 0; i < parts->size(); i++) {
    const json& item = (*parts)[i];
    if (!item.is_object() || integerMember(item, "part") != static_cast<int64_t>(i + 1)) {
      claim.etags.emplace_back();
    } else {
      claim.etags.emplace_back(textMember(item, "etag").value_or(""));
    }
  }
  return claim;
}

Result<json> finish(Exchange& exchange) {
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
  TRY_ASSIGN(ArchiveClaim claim, readClaim(upload, body));
  std::optional<ReleaseNote> release;
  if (launcher) release = ReleaseNote{sig, notes};
  TRY_ASSIGN(int64_t now, finishUpload(exchange.store, upload, claim, release));
  return json{{"ok", true},
              {"build",
               {{"version", upload.version},
                {"size", claim.size},
                {"sha256", claim.sha256},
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

// The current build of the game and platform in the path (captures 1 and 2), for an owner
// of the game or an admin.
Result<data::Build> ownedBuild(Exchange& exchange) {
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
  return build->second;
}

// The current build's archive, for an owner of the game or an admin.
Result<json> download(Exchange& exchange) {
  TRY_ASSIGN(data::Build build, ownedBuild(exchange));
  TRY_STATUS(
      streamFile(exchange, exchange.store.buildsDir() / build.file,
                 exchange.capture(1) + "-" + exchange.capture(2) + "-" + build.version + ".zip",
                 "application/zip", asciiLower(build.sha256)));
  exchange.response.setHeader("X-Version", build.version);
  exchange.response.setHeader("X-Entry", build.entry);
  exchange.response.setHeader("X-Sha256", build.sha256);
  int64_t unpacked = build.unpackedSize;
  if (unpacked == 0) {  // a build from before sizes were recorded: measure it once
    unpacked = unpackedSize(exchange.store.buildsDir() / build.file).value_or(0);
    if (unpacked > 0) (void)exchange.store.data->catalogue.setUnpackedSize(build.file, unpacked);
  }
  if (unpacked > 0) exchange.response.setHeader("X-Unpacked-Size", std::to_string(unpacked));
  exchange.response.setHeader("Cache-Control", "private, no-store");
  return answered();
}

// The current build's chunk index (shop/build_index.h), made now for a build from before
// indexes. It never changes for one archive: its tag is the archive's with the format.
Result<json> chunkIndex(Exchange& exchange) {
  TRY_ASSIGN(data::Build build, ownedBuild(exchange));
  std::filesystem::path index = indexPath(exchange.store, build.file);
  std::error_code error;
  if (!std::filesystem::exists(index, error)) {
    logLine("indexing " + build.file);
    TRY_STATUS(indexBuild(exchange.store, build.file, asciiLower(build.sha256)));
  }
  std::string tag = "index" + std::to_string(kIndexFormat) + "-" + asciiLower(build.sha256);
  TRY_STATUS(streamFile(exchange, index, "", "application/json", tag));
  exchange.response.setHeader("X-Version", build.version);
  exchange.response.setHeader("X-Entry", build.entry);
  exchange.response.setHeader("Cache-Control", "private, no-cache");
  return answered();
}

// Chunks asked for by name in the body ({"chunks": [name, ...]}), answered in that order as
// one stream of records: each chunk's stored (zstd) length as 4 bytes, big-endian, then its
// bytes. Every name is checked, and every file opened, before anything is sent.
Result<json> chunkBatch(Exchange& exchange) {
  TRY_STATUS(exchange.user());
  TRY_ASSIGN(json body, exchange.body());
  auto names = body.is_object() ? body.find("chunks") : body.end();
  if (names == body.end() || !names->is_array() || names->empty() ||
      names->size() > kMostChunksAsked) {
    return badRequest("รายการข้อมูลที่ขอไม่ถูกต้อง");
  }
  std::vector<FileAnswer> records;
  records.reserve(names->size());
  for (const json& name : *names) {
    if (!name.is_string() || !isChunkName(name.get_ref<const std::string&>()))
      return fail(400, "bad_chunk", "รายการข้อมูลที่ขอไม่ถูกต้อง");
  }
  for (const json& name : *names) {
    auto opened = zuvo::openForReading(chunkPath(exchange.store, name.get<std::string>()));
    if (!opened) return notFound("ไม่พบข้อมูลเกมบางส่วนบนเซิร์ฟเวอร์ ลองโหลดใหม่อีกครั้ง");
    struct stat info {};
    if (::fstat(opened->get(), &info) != 0 || info.st_size > 0xFFFFFFFFll)
      return serverFault("chunk stat");
    auto size = static_cast<uint32_t>(info.st_size);
    std::string head{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                     static_cast<char>(size >> 8), static_cast<char>(size)};
    records.push_back({std::make_shared<UniqueFd>(std::move(*opened)),
                       static_cast<uint64_t>(info.st_size), 0, std::move(head)});
  }
  exchange.response.setFiles(std::move(records), "application/octet-stream");
  exchange.response.setHeader("Cache-Control", "private, no-store");
  return answered();
}

// One chunk, by name: a file that never changes (behind nginx, sent by nginx).
Result<json> chunk(Exchange& exchange) {
  TRY_STATUS(exchange.user());
  std::string name = exchange.capture(1);
  if (!isChunkName(name)) return fail(400, "bad_chunk", "รายการข้อมูลที่ขอไม่ถูกต้อง");
  TRY_STATUS(streamFile(exchange, chunkPath(exchange.store, name), "", "application/zstd", name));
  exchange.response.setHeader("Cache-Control", "private, max-age=31536000, immutable");
  return answered();
}

}  // namespace

BuildHandlers buildHandlers() {
  return {startUpload, receivePart, finish, abortUpload, download, chunkIndex, chunkBatch, chunk};
}

}  // namespace zuvo::store
