// The release signing key (load, check, store) and the version a launcher build carries.

#include "core/publish/release_key.h"

#include <cstdlib>
#include <vector>

#include "base/base64.h"
#include "base/files.h"
#include "base/rules.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "platform/platform.h"
#include "platform/system/files.h"
#include "release/program_format.h"
#include "release/signature.h"

namespace zuvo {

namespace fs = std::filesystem;

namespace {

// Counted with utf8Length on the trimmed notes, so each code point counts once however many bytes
// it takes.
constexpr int64_t kLongestNotes = 500;  // code points

// The key file: $ZUVO_RELEASE_KEY when set and not empty, else release-key.txt in the data
// folder.
fs::path releaseKeyPath(const fs::path& dataDir) {
  // An empty value is treated as unset.
  auto named = platform::environmentText("ZUVO_RELEASE_KEY");
  if (named && !named->empty()) return pathFromUtf8(*named);
  return dataDir / "release-key.txt";
}

}  // namespace

Result<std::string> parseReleaseKey(std::string_view bytes, std::string_view storeKey) {
  auto seed = base64Decode(trim(bytes));
  // Surrounding whitespace is trimmed before decoding; a seed of the wrong length fails as not a
  // key.
  if (!seed || seed->size() != release::seedSize) return fail(kNotAKeyFile);
  auto publicKey = release::publicKeyOf(*seed);
  if (!publicKey) return fail(kNotAKeyFile);
  // Compared as Base64 text, so storeKey must be in that exact standard encoding.
  if (base64Encode(*publicKey) != storeKey) return fail("กุญแจนี้ไม่ใช่กุญแจของร้าน");
  // The seed followed by its public key, the form signRelease is later given as the private key.
  return *seed + *publicKey;
}

Result<std::string> loadReleaseKey(const fs::path& dataDir, std::string_view storeKey) {
  auto content = readFile(releaseKeyPath(dataDir));
  if (!content) return fail("เครื่องนี้ยังไม่มีกุญแจเซ็นอัปเดต กดเลือกไฟล์กุญแจก่อน");
  std::string keyText = *content;
  // A protected file is Base64 of the sealed bytes; if decoding or unprotect fails, the file's own
  // text is parsed as a plain seed instead.
  if (auto sealed = base64Decode(trim(*content)))
    if (auto opened = platform::unprotect(*sealed, dataDir)) keyText = *opened;
  return parseReleaseKey(keyText, storeKey);
}

Status storeReleaseKey(const fs::path& dataDir, std::string_view keyText) {
  auto sealed = platform::protect(trim(keyText), dataDir);
  if (!sealed) return fail(sealed.error());
  // Always written to release-key.txt in the data folder, as Base64 of the sealed key, mode 0600.
  return replaceFile(dataDir / "release-key.txt", base64Encode(*sealed), 0600);
}

Result<LauncherBuild> buildVersion(const fs::path& picked) {
  std::string path = utf8FromPath(picked);
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  size_t separator = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  std::string extension;
  if (dot != std::string::npos && (separator == std::string::npos || dot > separator))
    extension = asciiLower(path.substr(dot));

  LauncherBuild build;
  fs::path program;
  if (extension == ".app") {
    program = pathFromUtf8(path) / "Contents" / "MacOS" / "Zuvo";
    build.platform = "mac";
  } else if (extension == ".exe") {
    program = pathFromUtf8(path);
    build.platform = "win";
  } else {
    return fail("เลือก Zuvo.app (Mac) หรือ Zuvo.exe (Windows) ที่ build แล้ว");
  }

  std::error_code ec;
  auto size = fs::file_size(program, ec);
  // A folder, a missing file or one larger than kLargestProgramFile fails here before anything is
  // opened.
  if (ec || size > static_cast<uintmax_t>(kLargestProgramFile))
    return fail("ไม่ใช่ไฟล์ Zuvo ที่ build แล้ว");

  TRY_ASSIGN(UniqueFd fd, platform::openForReading(program));
  // A file that no launcher of the platform can start would leave every launcher that takes
  // the release without a program.
  std::string head(release::kProgramHeadSize, '\0');
  auto headRead = platform::readAt(fd.get(), head.data(), head.size(), 0);
  if (!headRead) return fail("read " + program.string() + ": " + headRead.error().message);
  // A file shorter than the head keeps only the bytes read, and isProgramFor judges those.
  head.resize(*headRead);
  if (!release::isProgramFor(build.platform, head))
    return fail(std::string(release::notAProgramMessage(build.platform)));

  release::BuildTagReader tags;
  std::vector<char> block(1 << 20);
  while (true) {
    auto got = platform::readSome(fd.get(), block.data(), block.size());
    if (!got) return fail("read " + program.string() + ": " + got.error().message);
    // Chunks go to the tag reader in order and the first version it yields is returned; at end of
    // file finish() gets one last chance before the missing-tag failure.
    auto version = *got == 0 ? tags.finish() : tags.add({block.data(), *got});
    if (version) {
      build.version = *version;
      return build;
    }
    if (*got == 0) break;
  }
  return fail(std::string(release::kNoBuildTagMessage));
}

Result<PreparedRelease> prepareRelease(const fs::path& dataDir, const fs::path& path,
                                       std::string_view notes, std::string_view storeKey) {
  auto build = buildVersion(path);
  if (!build) return fail(build.error());
  auto key = loadReleaseKey(dataDir, storeKey);
  if (!key) return fail(key.error());
  std::string text(trim(notes));
  // Notes are trimmed before the limit is checked and are sent trimmed.
  if (utf8Length(text) > kLongestNotes) return fail("ข้อความอัปเดตยาวเกิน 500 ตัวอักษร");
  PreparedRelease prepared{build->platform, build->version, {}};
  // The private key is copied into the closure, which signs platform, version and the sha256 text
  // it is handed and returns the sig and notes fields.
  prepared.extraFields = [privateKey = *key, platform = build->platform, version = build->version,
                          text](const std::string& sha256) -> Result<nlohmann::json> {
    auto sig = release::signRelease(privateKey, platform, version, sha256);
    if (!sig) return fail(sig.error());
    return nlohmann::json{{"sig", *sig}, {"notes", text}};
  };
  return prepared;
}

}  // namespace zuvo
