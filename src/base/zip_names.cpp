// Reading an archive's entries alike in the store and the launcher.

#include "base/zip_names.h"

#include "base/text.h"
#include "base/zip_writer.h"

namespace zuvo {

namespace {

// Appended to the message about a refused method, as the way out it offers the user.
constexpr const char* kPackAgain =
    "ให้บีบอัดใหม่แบบ Deflate (ค่าปกติของโปรแกรม zip ทั่วไป) "
    "หรือเลือกโฟลเดอร์เกมให้ Launcher แพ็กให้เอง";

// Writes at most three bytes, enough for every code point codePage874 returns (all below U+10000):
// U+0E01 becomes 0xE0 0xB8 0x81.
void appendUtf8(std::string& out, uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// Windows-874 above 0x7F: 0 where the code page has no character. 0xA1-0xFB are the Thai
// block of TIS-620 (U+0E01-U+0E5B, less 0xDB-0xDE); 0x80-0x9F hold Windows' punctuation.
uint32_t codePage874(unsigned char byte) {
  switch (byte) {
    case 0x80:
      return 0x20AC;  // €
    case 0x85:
      return 0x2026;  // …
    case 0x91:
      return 0x2018;  // ‘
    case 0x92:
      return 0x2019;  // ’
    case 0x93:
      return 0x201C;  // “
    case 0x94:
      return 0x201D;  // ”
    case 0x95:
      return 0x2022;  // •
    case 0x96:
      return 0x2013;  // –
    case 0x97:
      return 0x2014;  // —
    case 0xA0:
      return 0x00A0;  // no-break space
    default:
      break;
  }
  // 0xA1 maps to 0x0E00 + 0xA1 - 0xA0 = U+0E01; 0xDB to 0xDE have no character.
  if (byte >= 0xA1 && byte <= 0xFB && !(byte >= 0xDB && byte <= 0xDE)) return 0x0E00 + byte - 0xA0;
  // 0 marks no character, and codePage874ToUtf8 then refuses the whole name.
  return 0;
}

}  // namespace

bool zipMethodInstallable(uint16_t method) {
  // Only stored and deflated entries pass; installableNames refuses every other method for entries
  // that are files.
  return method == kZipStored || method == kZipDeflated;
}

std::string zipMethodName(uint16_t method) {
  switch (method) {
    // The cases are values of the zip format's compression method field; any other value appears
    // in the message as its number.
    case 0:
      return "Store";
    case 1:
      return "Shrink";
    case 6:
      return "Implode";
    case 8:
      return "Deflate";
    case 9:
      return "Deflate64";
    case 12:
      return "BZip2";
    case 14:
      return "LZMA";
    case 93:
      return "Zstandard";
    case 95:
      return "XZ";
    case 96:
      return "JPEG";
    case 97:
      return "WavPack";
    case 98:
      return "PPMd";
    case 99:
      return "AES";
    default:
      return "หมายเลข " + std::to_string(method);
  }
}

std::optional<std::string> codePage874ToUtf8(std::string_view bytes) {
  std::string out;
  // Each byte becomes at most three UTF-8 bytes.
  out.reserve(bytes.size() * 3);
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
      continue;
    }
    uint32_t point = codePage874(byte);
    if (point == 0) return std::nullopt;
    appendUtf8(out, point);
  }
  return out;
}

std::optional<std::string> zipEntryName(std::string_view raw, bool utf8Flag) {
  std::string text;
  // Valid UTF-8 is taken as it is, with or without the flag. Invalid text is refused outright when
  // the UTF-8 flag is set; without the flag it is read as code page 874.
  if (utf8Length(raw) >= 0) {
    text = raw;
  } else if (utf8Flag) {
    return std::nullopt;
  } else {
    auto decoded = codePage874ToUtf8(raw);
    if (!decoded) return std::nullopt;
    text = std::move(*decoded);
  }
  for (char& c : text) {
    // Backslash separators become "/", so names split the same way whichever separator the
    // archive's maker used.
    if (c == '\\') c = '/';
  }
  // "./" alone stays: it is the root's own folder entry, which unpacks to nothing.
  size_t start = 0;
  while (text.size() - start > 2 && text.compare(start, 2, "./") == 0) start += 2;
  // "././game/a" gives "game/a".
  return text.substr(start);
}

bool zipEntryLeftOut(std::string_view name) {
  // Leaves out macOS archive additions: anything under "__MACOSX", and files whose last part
  // starts with "._", such as "a/._b".
  if (name.starts_with("__MACOSX")) return true;
  size_t slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return last.starts_with("._");
}

std::string_view zipTopLevel(std::string_view name) {
  // "game/bin/x" gives "game"; a name without "/" is its own top level.
  return name.substr(0, name.find('/'));
}

// Checks the entries in order and fails on the first unreadable name, encrypted file or
// unsupported method. Left-out entries are skipped before those checks, so a refused method under
// "__MACOSX" causes no failure.
Result<std::vector<std::string>> installableNames(const std::vector<ZipEntryHead>& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const ZipEntryHead& entry : entries) {
    auto name = zipEntryName(entry.raw, entry.utf8Flag);
    if (!name) return fail(zipNameNotText());
    if (zipEntryLeftOut(*name)) continue;
    // A folder's entry holds no data, whatever method its maker put down.
    bool folder = name->ends_with('/');
    if (!folder && entry.encrypted) return fail(zipEncryptedRefused(*name));
    if (!folder && !zipMethodInstallable(entry.method))
      return fail(zipMethodRefused(entry.method, *name));
    // "./" passes the checks as a folder but is not listed.
    if (*name != "./") names.push_back(std::move(*name));
  }
  return names;
}

ZipEntryKind zipEntryKind(uint8_t system, uint32_t attributes, std::string_view name) {
  // The systems of "version made by" (APPNOTE 4.4.2).
  constexpr uint8_t kDos = 0, kMvs = 11, kVfat = 14, kNtfs = 10, kUnix = 3, kOsX = 19;
  ZipEntryKind kind;
  switch (system) {
    case kUnix:
    case kOsX: {
      // Unix makers keep the file mode in the high 16 bits of the external attributes: 0x81ED0000
      // gives mode 0100755 and permission 0755.
      unsigned mode = attributes >> 16;
      kind.folder = (mode & kModeType) == kModeFolder;
      kind.link = (mode & kModeType) == kModeLink;
      kind.permission = mode & 0777;
      break;
    }
    case kDos:
    case kNtfs:
    case kMvs:  // Windows XP's compressed folders write 11 for NTFS; Info-ZIP and Go read it
                // so, and so do we (no MVS maker makes games)
    case kVfat:
      // Of the DOS attribute bits, 0x10 marks a folder and 0x01 marks read-only, which gives 0444
      // instead of 0666.
      kind.folder = (attributes & 0x10) != 0;
      kind.permission = (attributes & 0x01) ? 0444 : 0666;
      break;
    default:
      // For other systems nothing is taken from the attributes, and the kind keeps its constructed
      // values.
      break;
  }
  // A trailing "/" makes a folder whatever the attributes say, and a folder is never a link.
  if (name.ends_with('/')) {
    kind.folder = true;
    kind.link = false;
  }
  return kind;
}

std::string zipMethodRefused(uint16_t method, std::string_view entryName) {
  // Quotes the entry's name and names its method, then appends the repacking advice.
  return "ไฟล์ \"" + std::string(entryName) + "\" ใน zip บีบอัดแบบ " + zipMethodName(method) +
         " ซึ่ง Launcher ของผู้เล่นแตกไม่ได้ " + kPackAgain;
}

std::string zipNameNotText() {
  // Refers to the whole archive and names no entry, because that entry's name couldn't be read as
  // text.
  return "ชื่อไฟล์บางชื่อใน zip อ่านไม่ออก (ไม่ใช่ UTF-8 หรือภาษาไทยแบบ Windows) "
         "ให้บีบอัดใหม่ด้วยโปรแกรมที่เก็บชื่อเป็น UTF-8 หรือเลือกโฟลเดอร์เกมให้ Launcher แพ็กให้เอง";
}

std::string zipEncryptedRefused(std::string_view entryName) {
  return "ไฟล์ \"" + std::string(entryName) +
         "\" ใน zip ติดรหัสผ่าน ผู้เล่นแตกไม่ได้ ให้บีบอัดใหม่โดยไม่ตั้งรหัสผ่าน";
}

std::string zipProgramMissing(std::string_view entry) {
  // Names the entry that was expected at the top level of the archive.
  return "ใน zip ไม่มี " + std::string(entry) +
         " อยู่ชั้นบนสุด ถ้า zip ทั้งโฟลเดอร์มา ให้ zip เฉพาะของข้างในโฟลเดอร์ "
         "หรือเลือกโฟลเดอร์เกมให้ Launcher แพ็กให้เอง";
}

}  // namespace zuvo
