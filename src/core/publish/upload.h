#pragma once
// Publishing a build: pack it (or take the owner's own zip), fingerprint it, and send it to
// the store in 24 MiB parts under a start, part, finish protocol; abort after any failure
// past the start. `upload` runs on the calling thread; `uploadBuild` runs it as a job.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/error.h"
#include "core/jobs.h"
#include "core/store_client/api.h"

namespace zuvo {

class Shell;

inline constexpr int64_t kUploadPartSize = 25165824;  // 24 MiB; the last part holds the rest
inline constexpr const char* kUploadBroke = "อัปโหลดไม่สำเร็จ เน็ตหลุดระหว่างส่ง ลองใหม่อีกครั้ง";
inline constexpr const char* kPackFailed = "แพ็กไฟล์ไม่ได้: ";
inline constexpr const char* kLauncherUsesItsTab = "Launcher ใช้ปุ่มเผยแพร่ในแท็บไฟล์ Launcher";
inline constexpr const char* kBadVersion = "เวอร์ชันใช้ได้แค่ตัวเลข ตัวอังกฤษ จุด และขีด เช่น 1.0.2";
inline constexpr const char* kUploadBusy = "กำลังอัปโหลดของเกมนี้อยู่";

// Given the archive's SHA-256 (hex), the members to add to the finish request; present
// only for launcher releases.
using ExtraFields = std::function<Result<nlohmann::json>(const std::string& sha256)>;

// The checks of an upload request before anything runs, in order; the failure message.
Status checkUpload(const std::string& gameID, const std::string& platform,
                   const std::string& version);

// The whole upload of one build, with its progress sent as events. A build that must be
// packed first is packed into `temporaryFolder` (the data folder's "tmp"). `hook` may be
// empty; a stop ends the part being sent.
Status upload(const StoreClient& store, Jobs& jobs, const std::string& gameID,
              const std::string& platform, const std::string& version,
              const std::filesystem::path& path, const std::filesystem::path& temporaryFolder,
              const ExtraFields& hook, std::stop_token stop = {});

// Checks the request, then runs the upload as a job under the key "upload:<game id>".
Status uploadBuild(const StoreClient& store, Jobs& jobs, const std::string& gameID,
                   const std::string& platform, const std::string& version, const std::string& path,
                   const std::filesystem::path& temporaryFolder);

// Removes the packed archives that launchers stopped in the middle of an upload left in
// `temporaryFolder`; this process's own stay. Run at start.
void sweepPackingArchives(const std::filesystem::path& temporaryFolder);

// Asks the owner for a build through the shell's file dialog; null when cancelled.
Result<nlohmann::json> pickBuild(Shell* shell);

}  // namespace zuvo
