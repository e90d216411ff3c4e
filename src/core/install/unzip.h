#pragma once
// Safe extraction of a game's zip archive into a folder.
//
// Besides the lexical checks on each name, nothing is ever created, changed or written
// through a symbolic link: every folder on an entry's way is opened without following
// links, so an archive can't escape through a link that an earlier entry made.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/zip_names.h"

namespace zuvo {

// One regular file an archive put in place: its "/"-separated path below the destination,
// its size and the SHA-256 of its bytes (lower-case hex).
struct UnpackedFile {
  std::string path;
  int64_t size = 0;
  std::string sha256;
};

// The codes of failures that lie in the archive rather than on this disk: an archive or
// entry that can't be read (an unknown method, a bad CRC), and a name this system can't take.
inline constexpr const char* kArchiveFault = "archive";
inline constexpr const char* kArchiveNameFault = "archive-name";

// Unpacks every entry in central-directory order, each under its name as base/zip_names.h
// reads it: entries are judged and their folders, links and files made in that order on the
// calling thread, and a few threads fill the files; the outcome is that of filling them one
// by one. The destination need not exist. On failure the
// error is the first failing entry's; what was unpacked stays (with, at times, files of
// entries after it that passed every check, some unfilled) and the caller removes it.
// With `files`, each regular file written is listed there, hashed as it is written (an
// entry written twice is listed once, as it ends up).
Status unzip(const std::filesystem::path& archive, const std::filesystem::path& destination,
             std::vector<UnpackedFile>* files = nullptr);

// What the upload checks read of each entry, in central-directory order, as the extraction
// reads the archive.
Result<std::vector<ZipEntryHead>> archiveEntries(const std::filesystem::path& archive);

// The disk block that most file systems give a file at the least (ext4, NTFS, APFS).
inline constexpr uint64_t kDiskBlock = 4096;
// Bytes of disk the archive's entries take once unpacked: each in whole blocks, and one block
// at least, so that a build of many small files is weighed as the disk will hold it.
Result<uint64_t> roomToUnpack(const std::filesystem::path& archive);

}  // namespace zuvo
