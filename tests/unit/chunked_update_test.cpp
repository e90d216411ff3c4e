// Updates and repairs from chunks, against a store stand-in whose index and chunks the
// store's own indexing makes from the build's archive.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>

#include "base/sha256.h"
#include "core/app.h"
#include "games_support.h"
#include "store/shop/build_index.h"
#include "store/shop/chunks.h"
#include "store/store.h"

namespace zuvo {
namespace {

using namespace zuvo::testing;
using nlohmann::json;

// The error text the finished event must carry when a served chunk fails its check.
constexpr const char* kChunkRefused = "ข้อมูลเกมที่โหลดมาเสียหาย ลองใหม่อีกครั้ง";

// The same seed always gives the same bytes, so seed 2 can reproduce level1.dat's content under
// another name. Random bytes barely compress, so chunk traffic tracks raw sizes.
std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

class ChunkedUpdateTest : public ::testing::Test {
 protected:
  // umask 022 keeps created modes predictable for the 0755 check on bin/game.
  void SetUp() override {
    ::umask(022);
    store.dataDir = temp.path() / "store";
    fs::create_directories(store.buildsDir());
    fs::create_directories(store.chunksDir());
    fs::create_directories(store.indexesDir());
    // The whole archive of the current version. Each call is counted, so a test can tell when an
    // install fell back to it.
    server.server.Get(R"(/api/download/([a-z0-9-]+)/win)",
                      [this](const httplib::Request&, httplib::Response& response) {
                        std::lock_guard lock(mu);
                        archiveRequests++;
                        response.set_header("X-Version", version);
                        response.set_header("X-Entry", "bin/game");
                        response.set_header("X-Sha256", sha256Hex(archive));
                        response.set_content(archive, "application/zip");
                      });
    // 404 while offerIndex is false, which is how a store without an index is played. Otherwise it
    // serves the index that store::indexBuild wrote for the current version.
    server.server.Get(R"(/api/index/([a-z0-9-]+)/win)", [this](const httplib::Request&,
                                                               httplib::Response& response) {
      std::lock_guard lock(mu);
      if (!offerIndex) {
        response.status = 404;
        return;
      }
      response.set_header("X-Version", version);
      response.set_header("X-Entry", "bin/game");
      response.set_content(slurp(store::indexPath(store, version + ".zip")), "application/json");
    });
    // The answer is, for each asked name in order, a 4-byte big-endian length followed by that
    // packed chunk. A 300-byte chunk is prefixed 0,0,1,44.
    server.server.Post(
        "/api/chunks", [this](const httplib::Request& request, httplib::Response& response) {
          std::string body;
          json asked = json::parse(request.body);
          for (const auto& name : asked["chunks"]) {
            std::string packed = slurp(store::chunkPath(store, name.get<std::string>()));
            // The spoilt chunk keeps its length, so only the content check can catch it.
            if (name == spoilt) packed.back() ^= 1;  // the same length, other bytes
            uint32_t size = static_cast<uint32_t>(packed.size());
            body += std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                                static_cast<char>(size >> 8), static_cast<char>(size)};
            body += packed;
          }
          std::lock_guard lock(mu);
          chunkBytesServed += body.size();
          response.set_content(body, "application/octet-stream");
        });
    server.start();
    ::setenv("ZUVO_SERVER", server.url().c_str(), 1);
    // Created after setenv, so the App is made while ZUVO_SERVER names this server.
    app = App::create(temp.path() / "data");
    app->ctx = &shell;
  }
  void TearDown() override {
    server.stop();
    ::unsetenv("ZUVO_SERVER");
  }

  // Makes `files` the store's current build `name` (archive, chunks and index).
  void publish(const std::string& name, const std::vector<ZipEntry>& files) {
    fs::path path = store.buildsDir() / (name + ".zip");
    writeZip(path, files);
    std::lock_guard lock(mu);
    // archive and version are read by the handlers on server threads, hence the lock.
    archive = slurp(path);
    version = name;
    // Builds the chunks and the index from the archive just written, keyed by its SHA-256.
    ASSERT_TRUE(store::indexBuild(store, name + ".zip", sha256Hex(archive)));
  }

  // Installs (or updates) the game; the counts below are then this install's.
  json install(const std::string& id = "game") {
    {
      std::lock_guard lock(mu);
      archiveRequests = 0;
      chunkBytesServed = 0;
    }
    // Without clearing, waitFinished would find the previous install's finished event at once.
    shell.clear();
    auto started = app->Install(id);
    EXPECT_TRUE(started.has_value()) << started.error().message;
    json last = shell.waitFinished(id);
    // The job's thread must be done before the next install or check starts.
    EXPECT_TRUE(waitKeyFree(app->jobs(), id));
    return last;
  }

  fs::path game() const { return app->dir / "games" / "game"; }

  TempDir temp;
  EventShell shell;
  TestServer server;
  store::Store store;
  std::unique_ptr<App> app;
  std::mutex mu;
  std::string archive, version;
  bool offerIndex = true;
  std::string spoilt;  // the chunk served with one byte changed
  int archiveRequests = 0;
  size_t chunkBytesServed = 0;
};

// 3 << 20 is 3,145,728 random bytes.
const std::string kBig = randomBytes(3 << 20, 1);

std::vector<ZipEntry> firstVersion() {
  return {file("bin/game", "#!/bin/sh\necho 1\n", 0755), file("data/big.pak", kBig),
          file("data/level1.dat", randomBytes(400000, 2)), folder("saves/")};
}

TEST_F(ChunkedUpdateTest, AnUpdateDownloadsOnlyWhatChangedAndReusesMovedFiles) {
  publish("1.0", firstVersion());
  json first = install();
  ASSERT_FALSE(first.contains("error")) << first;
  EXPECT_EQ(archiveRequests, 1);  // a first install takes the archive
  spit(game() / "saves/slot1.sav", "the player's own");

  std::string patched = kBig;
  // The insertion shifts every byte after the middle. Only the chunks around it should need
  // fetching.
  patched.insert(kBig.size() / 2, "a patch in the middle");
  std::string added = randomBytes(100000, 3);
  // renamed.dat has level1.dat's bytes (seed 2) under a new path, so it can be built from the
  // installed file instead of downloaded.
  publish("2.0", {file("bin/game", "#!/bin/sh\necho 2\n", 0755), file("data/big.pak", patched),
                  file("levels/renamed.dat", randomBytes(400000, 2)), file("data/new.dat", added),
                  link("data/current", "new.dat"), folder("saves/")});
  json second = install();
  ASSERT_FALSE(second.contains("error")) << second;
  EXPECT_EQ(archiveRequests, 0);
  // The chunks around the patch, the new file and the program: far less than the archive.
  EXPECT_LT(chunkBytesServed, added.size() + 2 * 256 * 1024) << chunkBytesServed;
  // Also under a fifth of the 2.0 archive.
  EXPECT_LT(chunkBytesServed * 5, archive.size());
  // EXPECT_TRUE on == keeps a failure from printing megabytes of both values.
  EXPECT_TRUE(slurp(game() / "data/big.pak") == patched);
  EXPECT_TRUE(slurp(game() / "levels/renamed.dat") == randomBytes(400000, 2));
  EXPECT_TRUE(slurp(game() / "data/new.dat") == added);
  EXPECT_EQ(fs::read_symlink(game() / "data/current"), "new.dat");
  EXPECT_EQ(modeOf(game() / "bin/game"), 0755u);
  // In 1.0 only, so the update removes it, while the save below, which no build lists, stays.
  EXPECT_FALSE(fs::exists(game() / "data/level1.dat"));
  EXPECT_EQ(slurp(game() / "saves/slot1.sav"), "the player's own");
  EXPECT_EQ(app->Installed().at("game").version, "2.0");
  EXPECT_FALSE(fs::exists(app->dir / "tmp" / "game.chunks"));
  // What it reused and what it downloaded was said on the way.
  bool told = false;
  for (const json& event : shell.tasks("game")) {
    // A task note beginning with the expected wording.
    if (event.value("note", "").starts_with("ใช้ข้อมูลที่มีในเครื่อง")) told = true;
  }
  EXPECT_TRUE(told);
}

TEST_F(ChunkedUpdateTest, ARepairDownloadsOnlyTheDamagedChunkAndNeverCopiesDamage) {
  publish("1.0", firstVersion());
  ASSERT_FALSE(install().contains("error"));
  {
    std::fstream spoil(game() / "data/big.pak", std::ios::in | std::ios::out | std::ios::binary);
    spoil.seekp(1 << 20);
    // Flips one byte 1 MiB into big.pak, inside a single chunk.
    spoil.put(static_cast<char>(kBig[1 << 20] ^ 1));
  }
  json repaired = install();
  ASSERT_FALSE(repaired.contains("error")) << repaired;
  EXPECT_EQ(archiveRequests, 0);
  // 262,148 bytes at most: one 256 KiB chunk plus its 4-byte length prefix.
  EXPECT_LE(chunkBytesServed, 256u * 1024 + 4);
  EXPECT_TRUE(slurp(game() / "data/big.pak") == kBig);
}

TEST_F(ChunkedUpdateTest, AChunkThatIsNotWhatItsNameSaysEndsTheUpdateAndKeepsTheGame) {
  publish("1.0", firstVersion());
  ASSERT_FALSE(install().contains("error"));
  std::string added = randomBytes(300000, 4);
  publish("2.0", {file("bin/game", "#!/bin/sh\necho 2\n", 0755), file("data/big.pak", kBig),
                  file("data/added.dat", added)});
  auto index = json::parse(slurp(store::indexPath(store, "2.0.zip")));
  for (const json& entry : index["files"]) {
    // chunks[0][0] is the name of the file's first chunk.
    if (entry["path"] == "data/added.dat") spoilt = entry["chunks"][0][0];
  }
  json failed = install();
  EXPECT_EQ(failed.value("error", ""), kChunkRefused);
  EXPECT_EQ(app->Installed().at("game").version, "1.0");
  EXPECT_EQ(slurp(game() / "bin/game"), "#!/bin/sh\necho 1\n");
  // A failed update leaves no half-built folder behind.
  EXPECT_FALSE(fs::exists(app->dir / "games" / "game.new"));

  // Served rightly, the next try finishes from what the first one kept.
  spoilt.clear();
  // The retry succeeds once the spoilt name is cleared.
  json done = install();
  ASSERT_FALSE(done.contains("error")) << done;
  EXPECT_TRUE(slurp(game() / "data/added.dat") == added);
}

// The second half adds an index but replaces nearly everything: a new 2 MiB file and a changed
// program. Chunks are still not used, and the archive is downloaded once.
TEST_F(ChunkedUpdateTest, WithoutAnIndexOrWhenMostOfTheBuildChangedTheArchiveIsDownloaded) {
  publish("1.0", firstVersion());
  ASSERT_FALSE(install().contains("error"));
  offerIndex = false;
  publish("1.1", {file("bin/game", "#!/bin/sh\necho 1.1\n", 0755), file("data/big.pak", kBig)});
  ASSERT_FALSE(install().contains("error"));
  EXPECT_EQ(archiveRequests, 1);
  EXPECT_EQ(chunkBytesServed, 0u);

  offerIndex = true;
  publish("2.0", {file("bin/game", "#!/bin/sh\necho 2\n", 0755),
                  file("data/other.pak", randomBytes(2 << 20, 9))});
  ASSERT_FALSE(install().contains("error"));
  EXPECT_EQ(archiveRequests, 1);
  EXPECT_EQ(chunkBytesServed, 0u);
  EXPECT_EQ(slurp(game() / "bin/game"), "#!/bin/sh\necho 2\n");
}

}  // namespace
}  // namespace zuvo
