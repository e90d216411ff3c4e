/*
 * Fills an empty store with a demo catalogue. For each entry in a fixed table it draws a cover and
 * two screenshots on a Canvas, writes a small zip build to the builds folder, and measures that
 * build's size and SHA-256. It then records the game and its "win" build in one transaction.
 * Settings are written only when none exist, and games only when the catalogue has none. The
 * seeds, sort steps and timestamps are derived in a fixed order along the table.
 */
#include "store/demo/demo.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "base/log.h"
#include "base/zip_writer.h"
#include "store/demo/png.h"
#include "store/shop/crypto.h"
#include "store/shop/files.h"
#include "store/shop/games.h"
#include "store/shop/pictures.h"
#include "store/shop/settings.h"
#include "store/shop/text.h"

namespace zuvo::store {

namespace {

// One row of the demo table. The fields are copied into a Game, and the colours and entry are used
// for the pictures and the build.
struct DemoGame {
  const char* id;
  const char* title;
  const char* kind;
  const char* tagline;
  const char* description;
  // Copied as-is into Game::price. One entry has no price at all (nullopt), which is different
  // from a price of 0.
  std::optional<double> price;
  bool published;
  const char* entry;  // the build's program, "/" between parts
  // top and bottom feed the background gradient, and accent colours the central ring, the central
  // disc and every third small disc.
  Color top, bottom, accent;
};

const std::vector<DemoGame>& demoGames() {
  // Built once on first call. The table's order decides the sort values and picture seeds in
  // seedDemoIfEmpty.
  static const std::vector<DemoGame> games = {
      {"lantern-koi",
       "Lantern Koi",
       "game",
       "ปลาคาร์พเรืองแสงว่ายฝ่าคืนลอยกระทง",
       "พาปลาคาร์พตัวน้อยว่ายผ่านแม่น้ำยามค่ำคืน เก็บแสงจากกระทงให้ครบก่อนรุ่งสาง\n"
       "ด่านทั้งหมด 40 ด่าน พร้อมโหมดท้าทายรายวัน",
       159,
       true,
       "LanternKoi.exe",
       {20, 40, 90},
       {240, 120, 60},
       {255, 216, 74}},
      {"tuk-tuk-rush",
       "Tuk Tuk Rush",
       "game",
       "ซิ่งตุ๊กตุ๊กฝ่ารถติดกลางกรุง ส่งผู้โดยสารให้ทันเวลา",
       "เกมขับรถสนุกๆ ในซอยแคบ ตลาดน้ำ และถนนใหญ่\nเล่นฟรี ไม่มีโฆษณา",
       0,
       true,
       "TukTukRush/bin/TukTukRush.exe",
       {255, 200, 60},
       {240, 48, 76},
       {23, 40, 58}},
      {"monsoon-garden",
       "Monsoon Garden",
       "game",
       "ปลูกผักรับฝน ดูแลสวนให้งามตลอดฤดู",
       "ปลูกผัก เลี้ยงเป็ด ขายของที่ตลาดนัดหมู่บ้าน\nสวนของคุณเปลี่ยนไปตามฤดูฝน ร้อน และหนาว",
       249,
       true,
       "MonsoonGarden.exe",
       {120, 200, 140},
       {20, 110, 90},
       {63, 207, 106}},
      {"naga-tower",
       "Naga Tower",
       "game",
       "ป้องกันหอคอยด้วยพญานาคเจ็ดเศียร",
       "วางป้อม อัปเกรดพญานาค และหยุดกองทัพอสูรก่อนถึงวัด\nมีโหมดเล่นสองคนในเครื่องเดียว",
       199,
       true,
       "NagaTower.exe",
       {40, 20, 70},
       {20, 151, 212},
       {63, 207, 106}},
      {"muay-legends",
       "Muay Legends",
       "game",
       "ไหว้ครู ขึ้นเวที แล้วออกอาวุธทั้งแปด",
       "เกมต่อสู้มวยไทยที่จับท่าจากนักมวยจริง\nสร้างค่ายมวยของคุณเองและไต่อันดับออนไลน์",
       349,
       true,
       "MuayLegends.exe",
       {217, 71, 58},
       {60, 10, 20},
       {255, 216, 74}},
      {"sky-lantern",
       "Sky Lantern",
       "game",
       "ต่อโคมลอยให้ขึ้นฟ้า เกมพัซเซิลสบายๆ",
       "พัซเซิลต่อภาพโคมลอย 120 ด่าน เล่นได้เรื่อยๆ ไม่มีจับเวลา",
       0,
       true,
       "SkyLantern.exe",
       {10, 30, 70},
       {255, 122, 154},
       {255, 216, 74}},
      {"night-market",
       "Night Market Tycoon",
       "game",
       "เปิดร้านในตลาดนัดกลางคืน แล้วขยายเป็นเจ้าตลาด",
       "บริหารร้านอาหาร ร้านเสื้อผ้า และเกมยิงปืนจุก\nกำลังจะเปิดขายเร็วๆ นี้",
       std::nullopt,
       true,
       "NightMarket.exe",
       {60, 30, 90},
       {255, 150, 60},
       {255, 216, 74}},
      {"coral-deep",
       "Coral Deep",
       "game",
       "ดำน้ำสำรวจแนวปะการังอันดามัน",
       "เกมสำรวจใต้ทะเลที่ยังทำไม่เสร็จ ซ่อนไว้ก่อน",
       179,
       false,
       "CoralDeep.exe",
       {20, 151, 212},
       {10, 40, 80},
       {255, 122, 154}},
      {"live-caster",
       "LiveCaster",
       "app",
       "แอพไลฟ์สตรีมขึ้นหลายแพลตฟอร์มพร้อมกัน",
       "ไลฟ์เกมขึ้นหลายช่องพร้อมกันจากปุ่มเดียว\nมีฉากพื้นหลังและข้อความต้อนรับผู้ชม",
       0,
       true,
       "LiveCaster.exe",
       {23, 40, 58},
       {20, 151, 212},
       {240, 48, 76}},
      {"chat-overlay",
       "Chat Overlay",
       "app",
       "โชว์แชทและยอดโดเนทบนจอไลฟ์แบบสวยๆ",
       "แสดงแชท ยอดโดเนท และเป้าหมายบนจอไลฟ์\nปรับสีและฟอนต์ได้ตามใจ",
       99,
       true,
       "ChatOverlay.exe",
       {255, 122, 154},
       {120, 60, 200},
       {255, 255, 255}},
  };
  return games;
}

// A stand-in artwork: a gradient sky with soft discs and rings in the game's colours.
std::string drawPicture(const DemoGame& game, int width, int height, unsigned seed) {
  Canvas canvas(width, height);
  canvas.gradient(game.top, game.bottom);
  // A fixed seed makes the same game draw the same picture on every run.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 14; i++) {
    // The radius is 3% to 15% of the shorter side. For 600x800 that is 18 to 90 pixels.
    double radius = (0.03 + 0.12 * unit(random)) * std::min(width, height);
    // With i = 0, 3, 6, 9 and 12, five of the 14 discs use the accent colour and the rest are
    // white. Alpha ranges from 0.12 to 0.32.
    canvas.disc(unit(random) * width, unit(random) * height, radius,
                i % 3 == 0 ? game.accent : Color{255, 255, 255}, 0.12 + 0.2 * unit(random));
  }
  // The ring is centred slightly above the middle. For 960x540 its radius is 151.2 and its
  // thickness 18.9.
  canvas.ring(width * 0.5, height * 0.45, std::min(width, height) * 0.28,
              std::min(width, height) * 0.035, game.accent, 0.85);
  canvas.disc(width * 0.5, height * 0.45, std::min(width, height) * 0.16, game.accent, 0.9);
  // A dark band covers the bottom 18%. On 600x800 that is rows 656 through 799.
  canvas.rect(0, height * 0.82, width, height * 0.18, {23, 40, 58}, 0.25);
  return canvas.png();
}

// The demo build's program: opens a small window when a display and xmessage are there,
// otherwise prints a line and ends.
std::string launcherScript(const DemoGame& game) {
  // Copied into a std::string so that the + chain can start from it and mix in string literals.
  std::string title = game.title;
  // exec replaces the shell with xmessage. The echo and exit 0 run only when no display or no
  // xmessage is found.
  return "#!/bin/sh\n"
         "# " +
         title +
         ": demo build of the Zuvo store.\n"
         "if [ -n \"$DISPLAY\" ] && command -v xmessage >/dev/null 2>&1; then\n"
         "  exec xmessage -center -title \"" +
         title + "\" \"" + title +
         " 1.0.0 - demo game. Close this window to quit.\"\n"
         "fi\n"
         "echo \"" +
         title +
         " 1.0.0 started\"\n"
         "exit 0\n";
}

// file is the bare file name inside buildsDir, not a full path.
struct WrittenBuild {
  std::string file;
  int64_t size = 0;
  std::string sha256;
};

// Writes, syncs and closes the archive, then reads it back to get the size and digest that are
// recorded with the build.
Result<WrittenBuild> writeBuild(Store& store, const DemoGame& game) {
  // A random part in the name keeps a second seeding from overwriting an earlier build file.
  std::string name = std::string(game.id) + "-win-demo-" + randomHex(4) + ".zip";
  auto path = store.buildsDir() / name;
  {
    TRY_ASSIGN(UniqueFd file, createFile(path));
    ZipWriter zip(file.get());
    // Turns ZipWriter's status into a server fault that says which step failed.
    auto written = [](const Status& status) -> Result<void> {
      if (!status) return serverFault("write demo build: " + status.error().message);
      return {};
    };
    // Every entry in the archive gets the same timestamp.
    const int64_t now = std::time(nullptr);
    std::string entry = game.entry;
    // Folders of the entry first, each with its own entry.
    for (size_t slash = entry.find('/'); slash != std::string::npos;
         slash = entry.find('/', slash + 1)) {
      TRY_STATUS(written(zip.addFolder({entry.substr(0, slash + 1), 040755, now})));
    }
    // The octal modes carry the file type with the permissions: 040755 is a directory, 0100755 an
    // executable file and 0100644 a plain file.
    TRY_STATUS(written(zip.addFileBytes({entry, 0100755, now}, launcherScript(game))));
    // The README goes into the entry's top folder ("TukTukRush/README.txt"), or at the root when
    // the entry has no folder.
    std::string folder =
        entry.find('/') == std::string::npos ? "" : entry.substr(0, entry.find('/') + 1);
    TRY_STATUS(written(zip.addFileBytes({folder + "README.txt", 0100644, now},
                                        std::string(game.title) + "\nเกมตัวอย่างของร้าน Zuvo\n")));
    TRY_STATUS(written(zip.finish()));
    // Sync after finish, so the bytes are on disk before a database row points at the file.
    TRY_STATUS(syncFile(file));
  }
  // Size and digest from the file as written.
  TRY_ASSIGN(auto file, openForReading(path));
  Sha256 digest;
  int64_t size = 0;
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    // A read interrupted by a signal is retried instead of being treated as a failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return serverFault(std::string("read demo build: ") + std::strerror(errno));
    // A return of 0 is end of file. size then equals the total of all the reads.
    if (got == 0) break;
    digest.update(buffer, static_cast<size_t>(got));
    size += got;
  }
  TRY_ASSIGN(std::string sha256, orServerFault(digest.hex()));
  return WrittenBuild{name, size, sha256};
}

}  // namespace

// Seeds nothing if the catalogue already has any game, so it is safe to call on every start.
Result<void> seedDemoIfEmpty(Store& store) {
  TRY_ASSIGN(bool any, store.data->catalogue.anyGame());
  if (any) return {};
  logLine("seeding the demo store");
  // Existing settings are left as they are. The defaults are written only into a store that has
  // none.
  TRY_ASSIGN(bool hasSettings, hasAnySetting(store));
  if (!hasSettings) {
    TRY_STATUS(saveSetting(store, "store_name", "Zuvo Games"));
    TRY_STATUS(saveSetting(store, "google", "on"));
    TRY_STATUS(saveSetting(store, "contact", "LINE @zuvogames"));
    TRY_STATUS(saveSetting(store, "promptpay_id", "0812345678"));
    TRY_STATUS(saveSetting(store, "promptpay_name", "บจก. ซูโว เกมส์"));
  }
  // Sort values go 10, 20, and so on up to 100 for the ten entries, leaving gaps for later
  // inserts.
  int64_t sort = 10;
  // Each game uses three seeds: cover 7, shots 8 and 9 for the first game, then 10, 11 and 12.
  // Every picture therefore differs yet can be reproduced.
  unsigned seed = 7;
  for (const DemoGame& demo : demoGames()) {
    Game game;
    game.id = demo.id;
    game.title = demo.title;
    game.kind = demo.kind;
    game.tagline = demo.tagline;
    game.description = demo.description;
    game.price = demo.price;
    game.published = demo.published;
    game.sort = sort;
    game.createdAt = nowMillis();
    sort += 10;
    // Covers are 600x800 portraits and screenshots are 960x540 landscapes.
    TRY_ASSIGN(game.coverId, savePicture(store, drawPicture(demo, 600, 800, seed++), "image/png"));
    for (int shot = 0; shot < 2; shot++) {
      TRY_ASSIGN(auto shotId, savePicture(store, drawPicture(demo, 960, 540, seed++), "image/png"));
      game.shots.push_back(shotId);
    }
    TRY_ASSIGN(WrittenBuild build, writeBuild(store, demo));
    // Pictures and the build file are written first, outside the transaction. The game row and its
    // build row are then committed together. Each game commits on its own, so games already seeded
    // stay if a later one fails.
    TRY_ASSIGN(auto transaction, store.data->begin());
    TRY_STATUS(insertGame(store, game));
    TRY_STATUS(store.data->catalogue.replaceBuild(
        game.id, "win",
        {"1.0.0", build.size, build.sha256, std::string(demo.entry), build.file, nowMillis()}));
    TRY_STATUS(transaction.commit());
  }
  return {};
}

}  // namespace zuvo::store
