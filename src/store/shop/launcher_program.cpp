/*
 * Checks that a launcher release archive is a zip whose program entry, picked as the launcher
 * picks it, is built for the given platform and carries an embedded build tag equal to the release
 * version. The archive's entries are listed and programEntry chooses one. That entry is streamed
 * through a callback that collects its first bytes for release::isProgramFor and feeds every chunk
 * to a BuildTagReader. Each failure becomes a 400 with its own code.
 */
#include "store/shop/launcher_program.h"

#include <optional>
#include <string>

#include "base/log.h"
#include "base/text.h"
#include "release/program_format.h"
#include "store/failures.h"
#include "store/shop/files.h"
#include "store/shop/zip_entry.h"
#include "store/shop/zip_size.h"

namespace zuvo::store {

namespace {

std::unexpected<Error> notAProgram(std::string_view platform) {
  return fail(400, "not_program", std::string(release::notAProgramMessage(platform)));
}

// The entry the launcher's update starts, chosen as it chooses: the first top-level name
// ending in ".app" or ".exe" (any letter case), "__MACOSX" passed over.
std::optional<ZipEntry> programEntry(const std::vector<ZipEntry>& entries) {
  std::optional<std::string> program;
  for (const ZipEntry& entry : entries) {
    // A name without '/' is top-level as a whole, since find gives npos and substr takes all of
    // it.
    std::string top = entry.name.substr(0, entry.name.find('/'));
    if (top.starts_with("__MACOSX")) continue;
    std::string folded = asciiLower(top);
    if (folded.ends_with(".app")) {
      // For a bundle named Zuvo.app, the entry to check is Zuvo.app/Contents/MacOS/Zuvo.
      program = top + "/Contents/MacOS/Zuvo";
      break;
    }
    if (folded.ends_with(".exe")) {
      program = top;
      break;
    }
  }
  if (!program) return std::nullopt;
  // Only the first candidate is looked for; if that exact entry is missing, no later top-level
  // name is tried.
  for (const ZipEntry& entry : entries) {
    if (entry.name == *program) return entry;
  }
  return std::nullopt;
}

}  // namespace

Result<void> checkLauncherProgram(const std::filesystem::path& archive, std::string_view platform,
                                  std::string_view version) {
  TRY_ASSIGN(UniqueFd fd, openForReading(archive));
  auto entries = zipEntries(fd.get());
  if (!entries) return fail(400, "not_zip", "ไฟล์ที่อัปโหลดไม่ใช่ zip");
  auto program = programEntry(*entries);
  if (!program) return notAProgram(platform);

  std::string head;
  bool headChecked = false, isProgram = false;
  release::BuildTagReader tags;
  std::optional<std::string> tag;
  auto read = readZipEntry(fd.get(), *program, [&](std::string_view bytes) {
    if (!headChecked) {
      // Only enough of each chunk to fill the head is kept, so head never grows past
      // kProgramHeadSize.
      head.append(bytes.substr(0, release::kProgramHeadSize - head.size()));
      if (head.size() == release::kProgramHeadSize) {
        headChecked = true;
        isProgram = release::isProgramFor(platform, head);
        if (!isProgram) return false;
      }
    }
    if (!tag) tag = tags.add(bytes);
    // The callback asks to stop once the head has been judged and a tag found.
    return !(headChecked && tag);
  });
  if (!read) {
    logLine("launcher release " + std::string(version) + ": " + read.error().message);
    return fail(400, "not_zip", "ไฟล์ที่อัปโหลดไม่ใช่ zip");
  }
  // A program shorter than the head is judged by all of it.
  if (!headChecked) isProgram = release::isProgramFor(platform, head);
  if (!isProgram) return notAProgram(platform);
  if (!tag) tag = tags.finish();
  if (!tag) return fail(400, "build_tag", std::string(release::kNoBuildTagMessage));
  if (*tag != version) {
    return fail(
        400, "build_tag",
        "เลขเวอร์ชันที่ฝังอยู่ในไฟล์ (" + *tag + ") ไม่ตรงกับเวอร์ชันที่เผยแพร่ (" + std::string(version) + ")");
  }
  return {};
}

}  // namespace zuvo::store
