#pragma once
// Publishing a build: pack it (or take the owner's own zip), fingerprint it, and send it to
// the store in 24 MiB parts under a start, part, finish protocol; abort after any failure
// past the start. Runs on the calling thread; `UploadBuild` (app.h) runs it as a job.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/error.h"
#include "core/tasks.h"

namespace zuvo {

class App;

inline constexpr int64_t kUploadPartSize = 25165824;  // 24 MiB; the last part holds the rest
inline constexpr size_t kPartAnswerLimit = 65536;
inline constexpr const char* kUploadBroke = "อัปโหลดไม่สำเร็จ เน็ตหลุดระหว่างส่ง ลองใหม่อีกครั้ง";
inline constexpr const char* kServerAnswerBad = "เซิร์ฟเวอร์ตอบผิดพลาด";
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

// The whole upload of one build. `hook` may be empty.
Status upload(App& app, const std::string& gameID, const std::string& platform,
              const std::string& version, const std::filesystem::path& path,
              const ExtraFields& hook);

// One part: `length` bytes of `fd` from `offset`, read while the HTTP client sends them.
// Gives the part's etag.
Result<std::string> sendPart(App& app, const std::string& key, const std::string& uploadID,
                             int part, int fd, int64_t offset, int64_t length,
                             Progress& progress);

}  // namespace zuvo
