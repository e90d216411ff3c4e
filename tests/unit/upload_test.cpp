// Uploading builds against a store stand-in in the test process whose routes fail, refuse
// and stall on purpose (the real store's side is in tests/e2e/pages-admin-builds.test.mjs).

#include "core/publish/upload.h"

#include <gtest/gtest.h>

#include <set>

#include <atomic>
#include <condition_variable>

#include "base/sha256.h"
#include "core/publish/pack.h"
#include "core/store_client/http.h"
#include "games_support.h"

namespace zuvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::EventShell;
using testing::slurp;
using testing::spit;
using testing::TempDir;
using testing::TestServer;
using testing::waitKeyFree;

// Fixture that runs a local HTTP server with the four build routes (start, part, finish, abort)
// and records every request under mu; tests steer it with failPart, stallPart and abortFails, and
// read back starts, queries, parts, received, finishes and aborts.
class UploadTest : public ::testing::Test {
 protected:
  // TMPDIR points into the temp dir and ZUVO_SERVER at the server's URL. The routes are registered
  // before server.start(), and the StoreClient is built last, once the URL is known.
  void SetUp() override {
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    fs::create_directories(temp.path() / "data");
    auto& s = server.server;
    s.Post("/api/admin/builds/start",
           [this](const httplib::Request& request, httplib::Response& response) {
             std::lock_guard lock(mu);
             starts.push_back(json::parse(request.body));
             // Every start gets the same key and upload_id. The key holds a slash and a space, so
             // the part queries show whether it comes back intact as "k/1 2" after query encoding.
             response.set_content(R"({"key":"k/1 2","upload_id":"u-9"})", "application/json");
           });
    // The handler takes a ContentReader, so the body is read only when reader() is called; a
    // stalled part never calls it and never consumes the upload.
    s.Put("/api/admin/builds/part", [this](const httplib::Request& request,
                                           httplib::Response& response,
                                           const httplib::ContentReader& reader) {
      int part = std::stoi(request.get_param_value("part"));
      // Parts are numbered from 1 (the finish body lists part 1 first), so the default stallPart
      // and failPart of 0 never match.
      if (part == stallPart) {
        std::unique_lock lock(mu);
        // wait() drops mu while blocked, so other handlers keep running; only TearDown or a test
        // setting release under mu ends the wait.
        released.wait(lock, [this] { return release; });  // never reads the body
        response.status = 500;
        return;
      }
      std::string body;
      reader([&](const char* data, size_t length) {
        body.append(data, length);
        return true;
      });
      // Key, upload_id, size and bytes are recorded before the failPart check, so a failed part
      // still counts in parts and received.
      std::lock_guard lock(mu);
      queries.push_back(request.get_param_value("key") + "|" +
                        request.get_param_value("upload_id"));
      parts.push_back(body.size());
      received += body;
      // The JSON error text here is what the upload is expected to return as its own error
      // message.
      if (part == failPart) {
        response.status = 500;
        response.set_content(R"({"error":"ดิสก์เต็ม"})", "application/json");
        return;
      }
      // Each etag is "e" plus the part number (part 2 gives "e2"), and the finish body must echo
      // these pairs back.
      response.set_content(json{{"etag", "e" + std::to_string(part)}}.dump(), "application/json");
    });
    s.Post("/api/admin/builds/finish",
           [this](const httplib::Request& request, httplib::Response& response) {
             std::lock_guard lock(mu);
             finishes.push_back(json::parse(request.body));
             response.set_content("{}", "application/json");
           });
    s.Post("/api/admin/builds/abort",
           [this](const httplib::Request& request, httplib::Response& response) {
             std::lock_guard lock(mu);
             aborts.push_back(json::parse(request.body));
             // A failing abort is still recorded, so a test can count it even when the server
             // refuses it.
             if (abortFails) response.status = 500;
             response.set_content("{}", "application/json");
           });
    server.start();
    ::setenv("ZUVO_SERVER", server.url().c_str(), 1);
    store = std::make_unique<StoreClient>(server.url(), [] { return std::string("owner-token"); });
  }
  // Any handler still blocked on a stalled part is released so the server can stop. The stall
  // limit on transferClient() is reset because that client outlives the fixture and a test may
  // have changed it.
  void TearDown() override {
    {
      std::lock_guard lock(mu);
      release = true;
    }
    released.notify_all();
    transferClient().setStallLimit(kTransferStallLimit);
    ::unsetenv("ZUVO_SERVER");
    ::unsetenv("TMPDIR");
  }

  // A zip of exactly `size` bytes with the program Game.exe stored in it.
  fs::path zipOfSize(int64_t size) {
    // The zip is written twice: first with a 1000-byte program to measure the zip's overhead, then
    // with a program of size minus that overhead. For a size of 5000 and an overhead of N, the
    // program is 5000 - N bytes. The EXPECT_EQ checks that the overhead did not change between the
    // two writes.
    fs::path path = temp.path() / ("own-" + std::to_string(size) + ".zip");
    std::string padding = "pad";
    testing::writeZip(path,
                      {{"Game.exe", std::string(1000, 'x'), ZIP_OPSYS_UNIX, 0100755u << 16, true}});
    int64_t overhead = static_cast<int64_t>(fs::file_size(path)) - 1000;
    std::string data(static_cast<size_t>(size - overhead), '\0');
    // A varying byte pattern instead of constant bytes, so bytes that arrive in the wrong order or
    // at the wrong part boundary make received differ from the file.
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 2654435761u >> 24);
    testing::writeZip(path, {{"Game.exe", data, ZIP_OPSYS_UNIX, 0100755u << 16, true}});
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(path)), size);
    return path;
  }

  std::vector<fs::path> temporaryArchives() {
    std::vector<fs::path> out;
    // Uses the error_code overload, so a tmp() that does not exist yet gives an empty list instead
    // of throwing.
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(tmp(), ec)) {
      std::string name = item.path().filename().string();
      if (name.ends_with(".zip")) out.push_back(item.path());
    }
    return out;
  }

  // Always game "moon", platform "win", version "1.0.2". An empty hook adds nothing to the finish
  // body.
  Status run(const fs::path& path, const ExtraFields& hook = {}) {
    return upload(*store, jobs, "moon", "win", "1.0.2", path, tmp(), hook);
  }
  // The data folder's temporary place, where packed archives go.
  fs::path tmp() const { return temp.path() / "data" / "tmp"; }

  TempDir temp;
  EventShell shell;
  TestServer server;
  // Every job event goes to shell, which the tests poll through waitFinished and tasks.
  Jobs jobs{[this](std::string_view name, const json& value) { shell.emit(name, value); }};
  std::unique_ptr<StoreClient> store;
  // Guards release and all recorded vectors, which server threads write while the test thread
  // reads them.
  std::mutex mu;
  std::condition_variable released;
  bool release = false;
  int failPart = 0;
  int stallPart = 0;
  bool abortFails = false;
  std::vector<json> starts, finishes, aborts;
  std::vector<std::string> queries;
  std::vector<size_t> parts;
  std::string received;
};

// An empty expected error means accepted. The bounds show up in pairs: 32-character ids and
// versions pass while 33 characters fail, and "1.0.0+build.7" passes while a space or an empty
// version fails.
TEST(UploadChecks, RefusedBeforeAnythingRuns) {
  struct Case {
    std::string id, platform, version, error;
  };
  std::vector<Case> cases = {
      {"_launcher", "win", "1.0", kLauncherUsesItsTab},
      {"Ab", "win", "1.0", "bad game id"},
      {"a", "win", "1.0", "bad game id"},
      {std::string(33, 'a'), "win", "1.0", "bad game id"},
      {"moon", "Win", "1.0", "bad platform"},
      {"moon", "linux", "1.0", "bad platform"},
      {"moon", "mac", "1.0 beta", kBadVersion},
      {"moon", "mac", std::string(33, '1'), kBadVersion},
      {"moon", "mac", "", kBadVersion},
      {"moon", "mac", "1.0.0+build.7", ""},
      {std::string(32, 'a'), "win", std::string(32, '1'), ""},
  };
  for (const auto& c : cases) {
    auto checked = checkUpload(c.id, c.platform, c.version);
    // checkUpload returns a Result; success is compared as the empty string.
    EXPECT_EQ(checked ? "" : checked.error().message, c.error) << c.id << " " << c.version;
  }
}

TEST_F(UploadTest, PartsOfExactly24MiBAndTheFinishBody) {
  // The two sizes give one full part, then a full part plus a 1-byte part. Because parts
  // accumulates over both runs, the expected list is {P, P, 1}.
  for (int64_t size : {kUploadPartSize, kUploadPartSize + 1}) {
    received.clear();
    fs::path own = zipOfSize(size);
    ASSERT_TRUE(run(own));
    EXPECT_EQ(received, slurp(own)) << "the owner's zip goes byte for byte";
    // Hashed as it is sent: the digest of the whole archive, exactly once.
    EXPECT_EQ(finishes.back()["sha256"], sha256Hex(received));
    // A ready zip is sent as it is, and no packed copy may be left in tmp().
    EXPECT_TRUE(temporaryArchives().empty());
  }
  EXPECT_EQ(parts, (std::vector<size_t>{static_cast<size_t>(kUploadPartSize),
                                        static_cast<size_t>(kUploadPartSize), 1}));
  // front() is the first part of the first run; every part carries the start's key and upload_id.
  EXPECT_EQ(queries.front(), "k/1 2|u-9");
  EXPECT_EQ(
      starts.back(),
      (json{
          {"game_id", "moon"}, {"platform", "win"}, {"version", "1.0.2"}, {"entry", "Game.exe"}}));
  json finish = finishes.back();
  EXPECT_EQ(finish["parts"], json::parse(R"([{"part":1,"etag":"e1"},{"part":2,"etag":"e2"}])"));
  EXPECT_EQ(finish["size"], kUploadPartSize + 1);
  EXPECT_EQ(finish["key"], "k/1 2");
  EXPECT_EQ(finish["upload_id"], "u-9");
  // Without a hook, none of the hook-only fields reach the finish body.
  EXPECT_FALSE(finish.contains("signed") || finish.contains("sig") || finish.contains("notes"));
  EXPECT_TRUE(aborts.empty());

  // The launcher's hook adds its members and "signed" goes into the start.
  ASSERT_TRUE(run(zipOfSize(5000), [](const std::string& sha256) -> Result<json> {
    return json{{"sig", "signature of " + sha256}, {"notes", "ใหม่"}, {"version", "9.9.9"}};
  }));
  EXPECT_EQ(starts.back()["signed"], true);
  EXPECT_EQ(finishes.back()["sig"], "signature of " + finishes.back()["sha256"].get<std::string>());
  EXPECT_EQ(finishes.back()["version"], "9.9.9");
}

TEST_F(UploadTest, AFailedThirdPartIsAbortedWithoutFinish) {
  failPart = 3;
  abortFails = true;  // its failure changes nothing
  // With 2P+10 bytes, part 3 is the 10-byte tail, so the failure comes after two parts have
  // already succeeded.
  fs::path own = zipOfSize(2 * kUploadPartSize + 10);
  auto sent = run(own);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "ดิสก์เต็ม");
  EXPECT_EQ(parts.size(), 3u) << "parts 1 and 2 are not sent again";
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(aborts[0], (json{{"key", "k/1 2"}, {"upload_id", "u-9"}}));
  EXPECT_TRUE(finishes.empty());
}

TEST_F(UploadTest, PackedBuildsAndPackingFailures) {
  spit(temp.path() / "build/Moon.exe", "MZ moon");
  // A bare program is packed into a zip whose entry is its file name, and that packed archive is
  // removed after sending.
  ASSERT_TRUE(run(temp.path() / "build/Moon.exe"));
  EXPECT_EQ(finishes.back()["entry"], "Moon.exe");
  EXPECT_TRUE(temporaryArchives().empty());

  // /proc/self/mem opens but cannot be read from its start, so packing fails on the read; the
  // temporary archive must still be removed.
  auto unreadable = run("/proc/self/mem");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message.starts_with(std::string(kPackFailed) + "read mem: "))
      << unreadable.error().message;
  EXPECT_TRUE(temporaryArchives().empty());

  spit(temp.path() / "not.zip", "plain text");
  EXPECT_EQ(run(temp.path() / "not.zip").error().message, kZipUnreadable);
  spit(temp.path() / "deep.zip", "");
  testing::writeZip(temp.path() / "deep.zip", {testing::file("build/Game.exe", "MZ")});
  EXPECT_EQ(run(temp.path() / "deep.zip").error().message, kZipWithoutProgram);
  // Only the Moon.exe run reached start; failures in packing and zip checks stop before any
  // request.
  EXPECT_EQ(starts.size(), 1u) << "nothing reaches the server before the archive is good";
}

TEST_F(UploadTest, AStalledPartFailsAsALostConnectionAfterTheLimit) {
  stallPart = 1;
  // The server never reads part 1, so only the stall limit ends the send. The time bounds show
  // that the limit, not a longer default, ended it, and that an abort still followed.
  transferClient().setStallLimit(1500ms);
  auto began = std::chrono::steady_clock::now();
  auto sent = run(zipOfSize(kUploadPartSize));
  auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, kUploadBroke);
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 20s);
  EXPECT_EQ(aborts.size(), 1u);
}

// Archives that a killed launcher's packing left are swept at the next start; this
// process's own (an upload running now) stay, and so do other files.
TEST_F(UploadTest, StartSweepsPackedArchivesThatKilledLaunchersLeft) {
  fs::create_directories(tmp());
  // Names of the form pack_<pid>_<n>.zip with another pid are removed; the one with this process's
  // pid and the names without that form stay.
  std::string own = "pack_" + std::to_string(::getpid()) + "_123.zip";
  for (const char* name : {"pack_1_55.zip", "pack_99999_7.zip", "moon-123.zip", "notes.txt"})
    testing::spit(tmp() / name, "x");
  testing::spit(tmp() / own, "x");
  sweepPackingArchives(tmp());
  std::set<std::string> left;
  for (const auto& item : fs::directory_iterator(tmp()))
    left.insert(item.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"moon-123.zip", "notes.txt", own}));
}

// uploadBuild returns once the job is queued under key "upload:<id>". While part 1 stalls, a
// second upload of "moon" is refused as busy even for another platform, and the id and version
// checks still run first.
TEST_F(UploadTest, TheBoundMethodHoldsOneKeyPerGame) {
  stallPart = 1;
  transferClient().setStallLimit(0ms);
  fs::path own = zipOfSize(3000);
  ASSERT_TRUE(uploadBuild(*store, jobs, "moon", "win", "1.0", own.string(), tmp()));
  EXPECT_EQ(uploadBuild(*store, jobs, "moon", "mac", "1.0", own.string(), tmp()).error().message,
            kUploadBusy);
  EXPECT_EQ(
      uploadBuild(*store, jobs, "_launcher", "win", "1.0", own.string(), tmp()).error().message,
      kLauncherUsesItsTab);
  EXPECT_EQ(uploadBuild(*store, jobs, "moon", "win", "1 0", own.string(), tmp()).error().message,
            kBadVersion);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  released.notify_all();
  json last = shell.waitFinished("moon");
  ASSERT_TRUE(waitKeyFree(jobs, "upload:moon"));
  // The final event has phase "", done and total 0, finished true and the error text built from
  // the 500 status returned after release.
  EXPECT_EQ(last, (json{{"id", "moon"},
                        {"kind", "upload"},
                        {"phase", ""},
                        {"platform", "win"},
                        {"done", 0},
                        {"total", 0},
                        {"finished", true},
                        {"error", "เซิร์ฟเวอร์ตอบผิดพลาด (500)"}}));
  auto tasks = shell.tasks("moon");
  ASSERT_FALSE(tasks.empty());
  // The first task event for the game is the pack phase, even for a ready zip.
  EXPECT_EQ(tasks.front()["phase"], "pack");

  // another game's upload goes ahead
  stallPart = 0;
  ASSERT_TRUE(uploadBuild(*store, jobs, "sun", "mac", "2.0", own.string(), tmp()));
  json done = shell.waitFinished("sun");
  EXPECT_FALSE(done.contains("error")) << done.dump();
  EXPECT_TRUE(waitKeyFree(jobs, "upload:sun"));
}

}  // namespace
}  // namespace zuvo
