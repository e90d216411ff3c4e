#include "core/install/unzip.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdlib>
#include <map>

#include "base/base64.h"
#include "core/quote.h"
#include "games_support.h"

namespace zuvo {
namespace {

using namespace zuvo::testing;

class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    archive = temp.path() / "game.zip";
    destination = temp.path() / "out" / "game";
    outside = temp.path() / "out";
  }
  TempDir temp;
  fs::path archive, destination, outside;
};

struct Case {
  std::string what;
  std::vector<ZipEntry> entries;
  std::string error;                           // empty: extraction succeeds
  std::function<void(const fs::path&)> check;  // runs on the destination afterwards
};

TEST_F(UnzipTest, TableOfOrdinaryAndHostileArchives) {
  std::vector<Case> cases = {
      {"ordinary files, folders and an inner link",
       {folder("data/"), file("data/a.txt", "alpha"), file("bin/run", "#!", 0755),
        link("bin/data", "../data"), file("empty", "")},
       "",
       [](const fs::path& d) {
         EXPECT_EQ(slurp(d / "data/a.txt"), "alpha");
         EXPECT_EQ(modeOf(d / "bin/run"), 0755u);
         EXPECT_EQ(modeOf(d / "data/a.txt"), 0644u);
         EXPECT_EQ(fs::read_symlink(d / "bin/data"), "../data");
         EXPECT_EQ(modeOf(d / "data"), 0755u);
         EXPECT_TRUE(fs::is_regular_file(d / "empty"));
       }},
      {"'..' as the first part",
       {file("ok.txt", "1"), file("../evil.txt", "x")},
       "bad path \"../evil.txt\"",
       [](const fs::path& d) {
         EXPECT_TRUE(fs::exists(d / "ok.txt"));  // earlier entries stay for the caller
         EXPECT_FALSE(fs::exists(d.parent_path() / "evil.txt"));
       }},
      {"climbing out in the middle",
       {file("a/../../evil.txt", "x")},
       "bad path \"a/../../evil.txt\"",
       [](const fs::path& d) { EXPECT_FALSE(fs::exists(d.parent_path() / "evil.txt")); }},
      {"one '..' in the middle stays inside",
       {file("a/../b.txt", "b")},
       "",
       [](const fs::path& d) { EXPECT_EQ(slurp(d / "b.txt"), "b"); }},
      {"a name starting with '/'",
       {file("/abs.txt", "a")},
       "",
       [](const fs::path& d) { EXPECT_EQ(slurp(d / "abs.txt"), "a"); }},
      {"macOS clutter is skipped even when it would be refused",
       {file("__MACOSX/../../evil", "x"), file("../._evil", "x"), file("dir/._meta", "x"),
        file("dir/real", "r")},
       "",
       [](const fs::path& d) {
         EXPECT_FALSE(fs::exists(d / "dir/._meta"));
         EXPECT_EQ(slurp(d / "dir/real"), "r");
         EXPECT_FALSE(fs::exists(d.parent_path() / "._evil"));
       }},
      {"a link with an absolute target",
       {link("l", "/etc/passwd")},
       "bad link \"l\"",
       [](const fs::path& d) { EXPECT_FALSE(fs::is_symlink(d / "l")); }},
      {"a link climbing above the destination",
       {link("a/l", "../../x")},
       "bad link \"a/l\"",
       nullptr},
      {"a link target that a NUL cuts short",
       // as a whole text it stays inside; up to the NUL it names a sibling of the destination
       {link("l", std::string("../victim.txt\0/../game/q", 24))},
       "bad link \"l\"",
       [](const fs::path& d) { EXPECT_FALSE(fs::is_symlink(d / "l")); }},
      {"a file written through a link the archive made",
       // each link stays inside by the lexical rule, but together "l" names the parent
       {link("sub/x", ".."), link("d", "sub/x"), link("l", "d/.."), file("l/evil.txt", "x")},
       "bad link \"l\"",
       [](const fs::path& d) { EXPECT_FALSE(fs::exists(d.parent_path() / "evil.txt")); }},
      {"a folder made through a link",
       {link("sub/x", ".."), link("d", "sub/x"), link("l", "d/.."), folder("l/newdir/")},
       "bad link \"l\"",
       [](const fs::path& d) { EXPECT_FALSE(fs::exists(d.parent_path() / "newdir")); }},
      {"a second entry of the same name as a link",
       {link("sub/x", ".."), link("d", "sub/x"), link("victim", "d/../victim.txt"),
        file("./victim", "overwritten")},
       "bad link \"victim\"",
       [](const fs::path& d) { EXPECT_EQ(slurp(d.parent_path() / "victim.txt"), "precious"); }},
      // Links judged where the system resolves them, through the links made before and after.
      {"a link whose way passes a link to its own folder",
       {link("s", "."), link("l", "s/..")},
       "bad link \"l\"",
       [](const fs::path& d) { EXPECT_FALSE(fs::is_symlink(d / "l")); }},
      {"a chain reaching two levels up",
       {link("a/s", ".."), link("b", "a/s"), link("l", "b/../..")},
       "bad link \"l\"",
       nullptr},
      {"a later link that turns an earlier one outward",
       {link("l", "s/.."), link("s", ".")},
       "bad link \"s\"",
       nullptr},
      {"a link loop", {link("a", "b"), link("b", "a")}, "bad link \"b\"", nullptr},
      {"links through links that stay inside",
       {folder("data/deep/"), link("cur", "data"), link("up", "cur/deep/.."), link("top", "up/..")},
       "",
       [](const fs::path& d) {
         EXPECT_TRUE(fs::equivalent(d / "up", d / "data"));
         EXPECT_TRUE(fs::equivalent(d / "top", d));
       }},
      {"Windows-made entries: read-only and ordinary files, a folder by attribute",
       {dosFile("ro.txt", "r", true),
        dosFile("rw.txt", "w", false),
        {"dosdir", "", ZIP_OPSYS_DOS, 0x10}},
       "",
       [](const fs::path& d) {
         EXPECT_EQ(modeOf(d / "ro.txt"), 0644u);
         EXPECT_EQ(modeOf(d / "rw.txt"), 0644u);
         EXPECT_TRUE(fs::is_directory(d / "dosdir"));
       }},
      {"Windows XP's compressed folders: host byte 11 with MS-DOS attributes, as for NTFS",
       {{"xp-ro.txt", "r", ZIP_OPSYS_MVS, 0x21},
        {"xp.txt", "w", ZIP_OPSYS_MVS, 0x20},
        {"xpdir", "", ZIP_OPSYS_MVS, 0x10}},
       "",
       [](const fs::path& d) {
         EXPECT_EQ(modeOf(d / "xp-ro.txt"), 0644u);
         EXPECT_EQ(modeOf(d / "xp.txt"), 0644u);
         EXPECT_TRUE(fs::is_directory(d / "xpdir"));
       }},
      {"a bundle whose executables lost their bits",
       {file("Game.app/Contents/MacOS/Game", "bin", 0644),
        file("Game.app/Contents/Resources/icon", "png", 0644),
        {"Game.app/Contents/MacOS/helper", "h", 42, 0}},  // a maker without modes
       "",
       [](const fs::path& d) {
         EXPECT_EQ(modeOf(d / "Game.app/Contents/MacOS/Game"), 0755u);
         EXPECT_EQ(modeOf(d / "Game.app/Contents/MacOS/helper"), 0755u);
         EXPECT_EQ(modeOf(d / "Game.app/Contents/Resources/icon"), 0644u);
       }},
      {"an empty archive",
       {},
       "",
       [](const fs::path& d) {
         EXPECT_TRUE(fs::is_directory(d));
         EXPECT_TRUE(fs::is_empty(d));
       }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(outside);
    spit(outside / "victim.txt", "precious");
    writeZip(archive, c.entries);
    auto result = unzip(archive, destination);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
    }
    EXPECT_EQ(slurp(outside / "victim.txt"), "precious");
    if (c.check) c.check(destination);
  }
}

TEST_F(UnzipTest, LinksAlreadyInTheDestinationAreNeverFollowed) {
  // A destination that already holds links to the outside (say, from an earlier archive).
  fs::create_directories(destination);
  fs::create_directories(outside / "elsewhere");
  spit(outside / "secret.txt", "precious");
  fs::create_directory_symlink(outside / "elsewhere", destination / "dir");
  fs::create_symlink(outside / "secret.txt", destination / "file");

  for (const auto& [entry, message] : std::vector<std::pair<ZipEntry, std::string>>{
           {file("dir/evil.txt", "x"), "bad path \"dir/evil.txt\""},
           {file("dir/deeper/evil.txt", "x"), "bad path \"dir/deeper/evil.txt\""},
           {file("file", "overwritten"), "bad path \"file\""},
       }) {
    SCOPED_TRACE(entry.name);
    writeZip(archive, {entry});
    auto result = unzip(archive, destination);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, message);
  }
  EXPECT_TRUE(fs::is_empty(outside / "elsewhere"));
  EXPECT_EQ(slurp(outside / "secret.txt"), "precious");
}

TEST_F(UnzipTest, DamagedArchivesFail) {
  // A stored entry with one byte changed: the CRC check of the reader catches it.
  writeZip(archive, {file("fine.txt", "ok"),
                     {"broken.bin", "MARKER-0123456789", ZIP_OPSYS_UNIX, 0100644u << 16, true}});
  std::string bytes = slurp(archive);
  auto at = bytes.find("MARKER-0123456789");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'X';
  spit(archive, bytes);
  auto result = unzip(archive, destination);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find(quote("broken.bin")), std::string::npos);
  EXPECT_NE(result.error().message.find("CRC"), std::string::npos) << result.error().message;

  // Not a zip at all: refused before the destination is made.
  fs::remove_all(outside);
  spit(archive, "this is not a zip archive, just text");
  result = unzip(archive, destination);
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(fs::exists(destination));

  result = unzip(temp.path() / "missing.zip", destination);
  EXPECT_FALSE(result.has_value());
}

// Sets the uncompressed size recorded for the archive's only entry, in its local header and
// in the central directory.
void recordSize(std::string& bytes, uint32_t size) {
  auto put = [&](size_t at) {
    for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<char>(size >> (8 * i));
  };
  size_t local = bytes.find("PK\3\4"), central = bytes.find("PK\1\2");
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  put(local + 22);
  put(central + 24);
}

TEST_F(UnzipTest, ACompressedEntryMustUnpackToItsRecordedSize) {
  std::string text;
  for (int i = 0; i < 200; i++) text += "a line of the game's read-me file\n";
  for (uint32_t recorded : {uint32_t(text.size() + 1), uint32_t(text.size() - 1)}) {
    SCOPED_TRACE(recorded);
    writeZip(archive, {file("readme.txt", text)});
    std::string bytes = slurp(archive);
    recordSize(bytes, recorded);
    spit(archive, bytes);
    auto result = unzip(archive, destination);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              "read \"readme.txt\": size differs from the recorded " + std::to_string(recorded));
  }
}

TEST_F(UnzipTest, BytesBeforeTheArchiveAreSkippedAsOtherReadersDo) {
  // A zip appended to a program, as self-extracting archives are made.
  writeZip(archive, {file("game/run", "#!", 0755), file("game/data.txt", "data")});
  spit(archive, "#!/bin/sh\nexec unzip \"$0\"\n" + slurp(archive));
  auto result = unzip(archive, destination);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(slurp(destination / "game/data.txt"), "data");
  EXPECT_EQ(modeOf(destination / "game/run"), 0755u);
}

// Little-endian fields of a hand-made archive.
void putLittle(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; i++) out += static_cast<char>(value >> (8 * i));
}

// Raw Deflate of `data` from a fresh stream, ending with a full flush or the final block.
std::string deflated(const std::string& data, int flush) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, flush), flush == Z_FINISH ? Z_STREAM_END : Z_OK);
  EXPECT_EQ(stream.avail_in, 0u);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// An archive holding one Deflate entry "big" of exactly 0xFFFFFFFF bytes whose sizes sit in
// the 32-bit fields with no ZIP64 extra field, as Info-ZIP, Go and Python read it. The stream
// is one flushed MiB of a pattern repeated, ending with that MiB less one byte, so the archive
// takes about 4 MB. Returns the entry's CRC-32.
uint32_t writeLargestPlainEntry(const fs::path& path) {
  constexpr uint32_t kPiece = 1 << 20, kSize = 0xFFFFFFFF;
  std::string piece(kPiece, '\0');
  for (uint32_t i = 0; i < kPiece; i++) piece[i] = "zuvo"[i % 4];  // period 4: ~1 KB a MiB
  std::string body = deflated(piece, Z_FULL_FLUSH), last = piece.substr(0, kPiece - 1);
  auto crcOf = [](const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  };
  uint32_t crc = crcOf(piece), pieceCrc = crc;
  constexpr uint32_t kWholePieces = kSize / kPiece;  // 4095, then the last one
  for (uint32_t i = 1; i < kWholePieces; i++) crc = crc32_combine(crc, pieceCrc, kPiece);
  crc = crc32_combine(crc, crcOf(last), kPiece - 1);

  std::string stream;
  for (uint32_t i = 0; i < kWholePieces; i++) stream += body;
  stream += deflated(last, Z_FINISH);
  const std::string name = "big";
  auto common = [&](std::string& out) {  // version needed .. name length
    putLittle(out, 20, 2);
    putLittle(out, 0, 2);  // flags
    putLittle(out, 8, 2);  // Deflate
    putLittle(out, 0, 4);  // time and date
    putLittle(out, crc, 4);
    putLittle(out, stream.size(), 4);
    putLittle(out, kSize, 4);
    putLittle(out, name.size(), 2);
  };
  std::string bytes = "PK\3\4";
  common(bytes);
  putLittle(bytes, 0, 2);  // extra length
  bytes += name + stream;
  uint64_t directoryAt = bytes.size();
  bytes += "PK\1\2";
  putLittle(bytes, (3 << 8) | 20, 2);  // made on Unix
  common(bytes);
  putLittle(bytes, 0, 2 + 2 + 2 + 2);  // extra and comment lengths, disk, internal attributes
  putLittle(bytes, 0100644u << 16, 4);
  putLittle(bytes, 0, 4);  // the local header's offset
  bytes += name;
  uint64_t directorySize = bytes.size() - directoryAt;
  bytes += "PK\5\6";
  putLittle(bytes, 0, 4);
  putLittle(bytes, 1, 2);
  putLittle(bytes, 1, 2);
  putLittle(bytes, directorySize, 4);
  putLittle(bytes, directoryAt, 4);
  putLittle(bytes, 0, 2);
  spit(path, bytes);
  return crc;
}

// The size and CRC-32 of a file, read back in pieces.
std::pair<uint64_t, uint32_t> sizeAndCrc(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string buffer(1 << 20, '\0');
  uint64_t size = 0;
  uLong crc = crc32(0, nullptr, 0);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    auto n = static_cast<uInt>(in.gcount());
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), n);
    size += n;
  }
  return {size, static_cast<uint32_t>(crc)};
}

TEST_F(UnzipTest, AnEntryOfFourGibibytesLessOneNeedsNoZip64Field) {
  uint32_t crc = writeLargestPlainEntry(archive);
  auto result = unzip(archive, destination);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(modeOf(destination / "big"), 0644u);
  EXPECT_EQ(sizeAndCrc(destination / "big"), std::make_pair(uint64_t{0xFFFFFFFF}, crc));
  fs::remove_all(destination);

  // The checks still hold for such an entry: a wrong CRC-32 is refused (here behind a stub,
  // as self-extracting archives are, which must not keep the archive from opening).
  std::string bytes = slurp(archive);
  for (size_t at : {size_t{14}, bytes.rfind("PK\1\2") + 16}) bytes[at] ^= 1;
  spit(archive, "#!/bin/sh\nexec unzip \"$0\"\n" + bytes);
  result = unzip(archive, destination);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "read \"big\": CRC error");
}

// Go's archive/zip test data, from Debian's golang-*-src package (the newest installed).
fs::path goZipCorpus() {
  fs::path newest;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/share", ec)) {
    fs::path data = entry.path() / "src/archive/zip/testdata";
    if (entry.path().filename().string().starts_with("go-") && fs::is_directory(data) &&
        (newest.empty() || data > newest)) {
      newest = data;
    }
  }
  return newest;
}

// Every path below root with its kind, its link target or its bytes and permission bits.
// `unzipModes` maps the modes Info-ZIP gives to ours: the owner may always read and write,
// and the process's umask (022 here) applies.
std::map<std::string, std::string> treeOf(const fs::path& root, bool unzipModes) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string name = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      tree[name] = "link to " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[name] = "folder";
    } else {
      unsigned mode = modeOf(it->path()) & 0777;
      if (unzipModes) mode = (mode | 0600) & ~022u;
      tree[name] = "file " + std::to_string(mode) + " " + slurp(it->path());
    }
  }
  return tree;
}

TEST_F(UnzipTest, GoCorpusExtractsAsInfoZipDoesOrIsRefused) {
  fs::path corpus = goZipCorpus();
  ASSERT_FALSE(corpus.empty())
      << "Go's archive/zip test data is missing: run scripts/install-deps.sh";
  auto copy = temp.path() / "corpus";
  fs::create_directories(copy);
  for (const auto& entry : fs::directory_iterator(corpus)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(".base64")) {
      std::string text = slurp(entry.path()), plain;
      for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) plain += c;
      auto bytes = base64Decode(plain);
      ASSERT_TRUE(bytes) << name;
      spit(copy / name.substr(0, name.size() - 7), *bytes);
    } else {
      fs::copy_file(entry.path(), copy / name);
    }
  }

  // Verdicts: empty to extract like Info-ZIP's unzip, otherwise our message ({dest} stands for
  // the destination, {archive} for the archive).
  const std::map<std::string, std::string> verdicts = {
      {"crc32-not-streamed.zip", ""},
      {"dd.zip", ""},
      // a file "a/b" and then a folder "a/b/": Info-ZIP refuses it too
      {"dupdir.zip", "mkdir {dest}/a/b: Not a directory"},
      {"go-no-datadesc-sig.zip", ""},
      {"go-with-datadesc-sig.zip", ""},
      {"readme.notzip", "open {archive}: Not a zip archive"},
      {"readme.zip", ""},
      {"subdir.zip", ""},
      {"symlink.zip", "bad link \"symlink\""},  // its target is "../target"
      // The end record gives the central directory 16 bytes more than it has. Info-ZIP guesses
      // its way around that and Go ignores the length; the reader here refuses it, as a
      // damaged archive should be.
      {"test-baddirsz.zip", "open {archive}: Zip archive inconsistent"},
      {"test-prefix.zip", ""},
      {"test-trailing-junk.zip", ""},
      {"test.zip", ""},
      {"time-22738.zip", ""},
      {"time-7zip.zip", ""},
      {"time-go.zip", ""},
      {"time-infozip.zip", ""},
      {"time-osx.zip", ""},
      {"time-win7.zip", ""},
      {"time-winrar.zip", ""},
      {"time-winzip.zip", ""},
      {"unix.zip", ""},
      {"utf8-7zip.zip", ""},
      {"utf8-infozip.zip", ""},
      {"utf8-osx.zip", ""},
      {"utf8-winrar.zip", ""},
      {"utf8-winzip.zip", ""},
      {"winxp.zip", ""},
      {"zip64-2.zip", ""},
      {"zip64.zip", ""},
  };
  for (const auto& entry : fs::directory_iterator(copy)) {
    std::string name = entry.path().filename().string();
    if (!name.ends_with(".zip") && !name.ends_with(".notzip")) continue;
    SCOPED_TRACE(name);
    auto verdict = verdicts.find(name);
    ASSERT_NE(verdict, verdicts.end()) << "a corpus file without a verdict";
    fs::path ours = temp.path() / "ours" / name, theirs = temp.path() / "infozip" / name;
    auto result = unzip(entry.path(), ours);
    if (!verdict->second.empty()) {
      ASSERT_FALSE(result.has_value());
      std::string expected = verdict->second;
      if (auto at = expected.find("{dest}"); at != std::string::npos) {
        expected.replace(at, 6, ours.string());
      }
      if (auto at = expected.find("{archive}"); at != std::string::npos) {
        expected.replace(at, 9, entry.path().string());
      }
      EXPECT_EQ(result.error().message, expected);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().message;
    fs::create_directories(theirs);
    std::string command =
        "unzip -qq -o -d '" + theirs.string() + "' '" + entry.path().string() + "' >/dev/null 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << command;
    auto expected = treeOf(theirs, true);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(treeOf(ours, false), expected);
  }
}

TEST_F(UnzipTest, NamesAreQuotedInMessages) {
  writeZip(archive, {file("../we\"ird\n.txt", "x")});
  auto result = unzip(archive, destination);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "bad path \"../we\\\"ird\\n.txt\"");
}

TEST(Quote, EscapesWhatCouldRearrangeAMessage) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.txt", "\"plain.txt\""},
      {"เกม/ด่าน 1.dat", "\"เกม/ด่าน 1.dat\""},  // Thai letters print as they are
      {"tab\there", "\"tab\\there\""},
      {"bad\xff\xc3", "\"bad\\xff\\xc3\""},
      {"line\u2028para\u2029", "\"line\\u2028para\\u2029\""},
      {"evil\u202Etxt.exe", "\"evil\\u202etxt.exe\""},  // right-to-left override
      {"\u2066isolate\u2069", "\"\\u2066isolate\\u2069\""},
      {"zero\u200Bwidth\uFEFF", "\"zero\\u200bwidth\\ufeff\""},
      {"c1\u0085nbsp\u00A0", "\"c1\\u0085nbsp\\u00a0\""},
      {"tag\U000E0041", "\"tag\\U000e0041\""},
      {"emoji 🎮", "\"emoji 🎮\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quote(text), quoted) << text;
}

}  // namespace
}  // namespace zuvo
