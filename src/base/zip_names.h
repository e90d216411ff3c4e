#pragma once
// How an archive's entries are read, once for the store's upload check, the launcher's
// upload check and the launcher's extraction, so that what the store takes is what every
// player's launcher unpacks. Pure functions; any thread.
//
// A name is read as text by one rule: with the UTF-8 flag (general purpose bit 11) it is
// UTF-8; without it, UTF-8 when its bytes are well-formed UTF-8 (macOS, Python, Info-ZIP on
// Linux), else code page 874 (Explorer's compressed folders on Thai Windows), from our own
// table so that both systems read it alike. Then "\" is a separator, as unzip reads it, and
// leading "./" parts (bsdtar writes them) are dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvo {

inline constexpr uint16_t kZipStored = 0;
inline constexpr uint16_t kZipDeflated = 8;

// The methods the launcher unpacks on every system (the Windows build's libzip has no
// other): stored and Deflate, which every zip tool writes.
bool zipMethodInstallable(uint16_t method);
// The method's common name ("LZMA", "Deflate64", "BZip2"), or "หมายเลข <n>" when unknown.
std::string zipMethodName(uint16_t method);

// Code page 874 (Windows-874) as UTF-8; none when a byte has no character there.
std::optional<std::string> codePage874ToUtf8(std::string_view bytes);

// The entry's name by the rule above; none when it is not text under it.
std::optional<std::string> zipEntryName(std::string_view raw, bool utf8Flag);

// A name the launcher leaves out when unpacking: the Mac's "__MACOSX" folder and "._" files.
bool zipEntryLeftOut(std::string_view name);

// An entry's file type and permission from its external attributes, read by the system that
// made it (the high byte of "version made by"); a name ending in "/" is a folder whatever
// they say. Zip makers that record no Unix mode leave the permission 0.
struct ZipEntryKind {
  bool folder = false;
  bool link = false;
  unsigned permission = 0;  // the low nine bits
};
ZipEntryKind zipEntryKind(uint8_t system, uint32_t attributes, std::string_view name);

// What the upload checks need of one central directory entry.
struct ZipEntryHead {
  std::string raw;  // the name's bytes as the archive holds them
  bool utf8Flag = false;
  uint16_t method = 0;
  bool encrypted = false;
};

// The names of entries that install (read by the rule, left-out ones skipped, in order), or
// the Thai reason the archive would not install for every player.
Result<std::vector<std::string>> installableNames(const std::vector<ZipEntryHead>& entries);

// The top-level name of a read name ("Game.app" of "Game.app/Contents/x").
std::string_view zipTopLevel(std::string_view name);

// Thai reasons, shared by the store and the launcher's upload page.
std::string zipMethodRefused(uint16_t method, std::string_view entryName);
std::string zipNameNotText();
std::string zipEncryptedRefused(std::string_view entryName);
std::string zipProgramMissing(std::string_view entry);

}  // namespace zuvo
