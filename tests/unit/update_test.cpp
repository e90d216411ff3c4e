// Launcher self-update: the check and signed download against a store that misbehaves on
// purpose, and applying a staged update to a temporary install folder.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "base/base64.h"
#include "core/store_client/resumable.h"
#include "core/update/update_app.h"
#include "core/update/updater.h"
#include "games_support.h"
#include "platform/platform.h"
#include "release/signature.h"
#include "support.h"

namespace zuvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string fromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// A store owner's key pair for the tests (RFC 8032, TEST 2).
const std::string kSeed =
    fromHex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
const std::string kPublic =
    fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < size; i++) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    out += two;
  }
  return out;
}

std::string sign(std::string_view version, std::string_view sha,
                 std::string_view platform = "win") {
  return *release::signRelease(kSeed + kPublic, platform, version, sha);
}

// The bytes of a release archive whose program is `name`, a shell script that records how
// it was started (its arguments and working folder) next to itself, then runs `then`.
std::string releaseArchive(const fs::path& scratch, const std::string& name,
                           const std::string& version, const std::string& then = "") {
  fs::path zip = scratch / ("release-" + version + ".zip");
  std::string script = "#!/bin/sh\n# ZUVOVER:" + version +
                       ":END\necho \"$@\" > \"$(dirname \"$0\")/started.txt\"\npwd >> \"$(dirname "
                       "\"$0\")/started.txt\"\n" +
                       then;
  writeZip(zip, {file(name, script, 0755)});
  return slurp(zip);
}

// A store that serves one manifest and one archive, each replaceable, counting archive requests.
class ReleaseStore {
 public:
  TestServer http;
  std::mutex mu;
  int manifestStatus = 200;
  std::string manifest;
  int archiveStatus = 200;
  std::string archive;
  std::string archiveExtra;         // sent after the archive: one byte too many
  bool stallArchive = false;        // sends half, then nothing
  std::optional<size_t> cutAt;      // the next archive answer closes the connection there
  std::vector<std::string> ranges;  // each archive request's Range header
  std::atomic<size_t> served{0};
  std::atomic<int> archiveRequests{0};
  std::atomic<int> manifestRequests{0};

  ReleaseStore() {
    http.server.Get("/update/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      manifestRequests++;
      std::lock_guard lock(mu);
      if (manifestStatus == 302) {
        res.set_redirect(http.url() + "/update/moved.json");
        return;
      }
      res.status = manifestStatus;
      res.set_content(manifest, "application/json");
    });
    http.server.Get("/update/win/release.zip", [this](const httplib::Request& req,
                                                      httplib::Response& res) {
      archiveRequests++;
      std::lock_guard lock(mu);
      res.status = archiveStatus;
      ranges.push_back(req.get_header_value("Range"));
      std::string etag = "\"" + sha256Hex(archive) + "\"";
      res.set_header("ETag", etag);
      if (!stallArchive && (cutAt || req.has_header("Range")) &&
          (!req.has_header("Range") || req.get_header_value("If-Range") == etag)) {
        size_t from = 0;
        if (req.has_header("Range")) {
          from = std::stoul(req.get_header_value("Range").substr(6));
          res.status = 206;
          res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                              std::to_string(archive.size() - 1) + "/" +
                                              std::to_string(archive.size()));
        }
        const_cast<httplib::Request&>(req).ranges.clear();
        auto body = std::make_shared<std::string>(archive.substr(from));
        std::optional<size_t> cut = cutAt;
        cutAt.reset();
        res.set_content_provider(body->size(), "application/zip",
                                 [this, body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                   size_t end = cut ? std::min(*cut, body->size()) : body->size();
                                   if (offset >= end) return false;  // closes the connection
                                   served += end - offset;
                                   return sink.write(body->data() + offset, end - offset);
                                 });
        return;
      }
      if (stallArchive) {
        const_cast<httplib::Request&>(req).ranges.clear();  // each try stalls at the same place
        std::string half = archive.substr(0, archive.size() / 2);
        res.set_content_provider(archive.size(), "application/zip",
                                 [half](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset == 0)
                                     sink.write(half.data(), half.size());
                                   else
                                     std::this_thread::sleep_for(100ms);
                                   return sink.is_writable();
                                 });
        return;
      }
      res.set_content(archive + archiveExtra, "application/zip");
    });
    // Points elsewhere: the manifest or archive a redirect would reach.
    http.server.Get("/update/moved", [this](const httplib::Request&, httplib::Response& res) {
      movedRequests++;
      res.set_redirect(http.url() + "/update/win/release.zip");
    });
    http.server.Get("/update/moved.json", [this](const httplib::Request&, httplib::Response& res) {
      movedRequests++;
      std::lock_guard lock(mu);
      res.set_content(manifest, "application/json");
    });
    http.start();
  }

  std::atomic<int> movedRequests{0};

  // Publishes `bytes` as version V for "win", signed (or with the given signature).
  void publish(const std::string& version, const std::string& bytes,
               std::optional<std::string> sig = {}, std::string url = "/update/win/release.zip",
               std::optional<int64_t> size = {}) {
    std::lock_guard lock(mu);
    archive = bytes;
    std::string sha = sha256Hex(bytes);
    manifest = nlohmann::json{{"version", version},
                              {"notes", "ใหม่"},
                              {"win",
                               {{"url", url},
                                {"size", size.value_or(static_cast<int64_t>(bytes.size()))},
                                {"sha256", sha},
                                {"sig", sig.value_or(sign(version, sha))}}}}
                   .dump();
  }
};

class UpdateTest : public ::testing::Test {
 protected:
  TempDir temp;
  ReleaseStore store;
  fs::path data = temp.path() / "data";
  fs::path install = temp.path() / "install";
  fs::path target = install / "Zuvo.exe";
  HttpClient quickClient{2s};
  Updater updater{data};

  void SetUp() override {
    fs::create_directories(data);
    fs::create_directories(install);
    spit(target, "#!/bin/sh\n# the old launcher\n");
    fs::permissions(target, fs::perms(0755));
    updater.ownVersion = "1.2.3";
    updater.platform = "win";
    updater.publicKey = base64Encode(kPublic);
    updater.server = store.http.url();
    updater.downloadClient = &quickClient;
    updater.renamePause = 1ms;
    setRetryPauses({5ms});
    updater.target = [this]() -> Result<fs::path> { return target; };
  }

  void TearDown() override { setRetryPauses(kRetryPauses); }

  std::set<std::string> updateFiles() {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(updater.updateDir(), ec))
      names.insert(entry.path().filename().string());
    return names;
  }

  // Stages `version` as if a download had finished.
  void stage(const std::string& version, const std::string& bytes) {
    fs::create_directories(updater.updateDir());
    spit(updater.stagedZip(), bytes);
    std::string sha = sha256Hex(bytes);
    nlohmann::json record = Staged{version, "", sha, sign(version, sha)};
    spit(updater.stagedInfo(), record.dump());
  }
};

TEST_F(UpdateTest, ANewerSignedReleaseIsStagedOnceAndReported) {
  std::string bytes = releaseArchive(temp.path(), "Zuvo-1.4.exe", "1.4.0");
  store.publish("1.4.0", bytes);
  auto offer = updater.fetchUpdate();
  ASSERT_TRUE(offer) << offer.error().message;
  ASSERT_TRUE(*offer);
  EXPECT_EQ((*offer)->version, "1.4.0");
  EXPECT_EQ((*offer)->notes, "ใหม่");
  EXPECT_FALSE((*offer)->manual);
  EXPECT_EQ(updateFiles(), (std::set<std::string>{"Zuvo-win.zip", "ready.json"}));
  EXPECT_EQ(slurp(updater.stagedZip()), bytes);
  EXPECT_EQ(modeOf(updater.updateDir()), 0755u);
  EXPECT_EQ(modeOf(updater.stagedInfo()), 0644u);
  auto record = nlohmann::json::parse(slurp(updater.stagedInfo()));
  EXPECT_EQ(record["version"], "1.4.0");
  EXPECT_EQ(record["notes"], "ใหม่");

  // The same release again: one small request and a hash pass, no download.
  ASSERT_TRUE(updater.fetchUpdate());
  EXPECT_EQ(store.archiveRequests, 1);

  // A staged archive changed on disk is found and fetched again.
  spit(updater.stagedZip(), bytes + "x");
  auto changed = updater.verifyStaged();
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "ไฟล์อัปเดตในเครื่องถูกแก้ไข");
  ASSERT_TRUE(updater.fetchUpdate());
  EXPECT_EQ(store.archiveRequests, 2);
  EXPECT_TRUE(updater.verifyStaged());
}

TEST_F(UpdateTest, ReleasesThatAreNotOfferedDownloadNothing) {
  std::string bytes = releaseArchive(temp.path(), "Zuvo.exe", "1.2.3");
  struct Case {
    const char* version;
    const char* skipped;
  } cases[] = {{"1.2.3", ""}, {"1.2", ""}, {"1.2.3-beta", ""}, {"1.5", "1.5"}};
  for (const auto& c : cases) {
    store.publish(c.version, bytes);
    spit(data / "update-skip.txt", std::string(" ") + c.skipped + "\n");
    auto offer = updater.fetchUpdate();
    ASSERT_TRUE(offer) << c.version;
    EXPECT_FALSE(*offer) << c.version;
  }
  // A later version than the skipped one is offered again.
  store.publish("1.6", bytes);
  auto later = updater.fetchUpdate();
  ASSERT_TRUE(later && *later);
  EXPECT_EQ((*later)->version, "1.6");

  // A manifest with only a "mac" entry offers nothing to "win", however new.
  {
    std::lock_guard lock(store.mu);
    auto manifest = nlohmann::json::parse(store.manifest);
    manifest["version"] = "9.0";
    manifest["mac"] = manifest["win"];
    manifest.erase("win");
    store.manifest = manifest.dump();
  }
  auto none = updater.fetchUpdate();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(store.archiveRequests, 1);
}

TEST_F(UpdateTest, ManifestFailuresLeaveTheStagedUpdate) {
  std::string bytes = releaseArchive(temp.path(), "Zuvo.exe", "1.3");
  stage("1.3", bytes);
  std::string wrongSig = sign("1.4", sha256Hex(bytes), "mac");
  std::string urlSafe = wrongSig;
  store.publish("1.4", bytes);
  std::string goodSig = nlohmann::json::parse(store.manifest)["win"]["sig"];
  for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  struct Case {
    std::string name;
    std::function<void()> setUp;
    std::string message;
  } cases[] = {
      {"not json", [&] { store.manifest = "<html>"; }, "update manifest: "},
      {"over 64 KiB",
       [&] {
         store.manifest = "{\"version\":\"1.4\",\"notes\":\"" + std::string(70000, 'a') + "\"}";
       },
       "update manifest: "},
      {"status 500", [&] { store.manifestStatus = 500; }, "update manifest: HTTP 500"},
      {"redirected", [&] { store.manifestStatus = 302; }, "update manifest: HTTP 302"},
      {"signed for mac", [&] { store.publish("1.4", bytes, wrongSig); },
       "ลายเซ็นของไฟล์อัปเดตไม่ถูกต้อง"},
      {"unpadded", [&] { store.publish("1.4", bytes, goodSig.substr(0, goodSig.find('='))); },
       "ลายเซ็นของไฟล์อัปเดตไม่ถูกต้อง"},
      {"full address",
       [&] { store.publish("1.4", bytes, {}, store.http.url() + "/update/win/release.zip"); },
       "update manifest: bad file entry"},
      {"two slashes",
       [&] { store.publish("1.4", bytes, {}, "//127.0.0.1/update/win/release.zip"); },
       "update manifest: bad file entry"},
      {"size 0", [&] { store.publish("1.4", bytes, {}, "/update/win/release.zip", 0); },
       "update manifest: bad file entry"},
      {"size over 300 MiB",
       [&] { store.publish("1.4", bytes, {}, "/update/win/release.zip", 314'572'801); },
       "update manifest: bad file entry"},
  };
  for (auto& c : cases) {
    store.manifestStatus = 200;
    c.setUp();
    auto offer = updater.fetchUpdate();
    ASSERT_FALSE(offer) << c.name;
    EXPECT_TRUE(offer.error().message.starts_with(c.message))
        << c.name << ": " << offer.error().message;
    EXPECT_LT(offer.error().message.size(), 120u) << c.name << ": the server's text stays out";
    EXPECT_TRUE(updater.verifyStaged()) << c.name;
  }
  EXPECT_EQ(store.archiveRequests, 0);
  EXPECT_EQ(store.movedRequests, 0);

  // 300 MiB exactly passes the entry check and goes on to the download.
  store.publish("1.4", bytes, {}, "/update/win/release.zip", 314'572'800);
  auto allowed = updater.fetchUpdate();
  ASSERT_FALSE(allowed);
  EXPECT_EQ(allowed.error().message, "ไฟล์เวอร์ชันใหม่ที่โหลดมาไม่ตรงกับที่ร้านเซ็นไว้");
  EXPECT_EQ(store.archiveRequests, 1);
}

TEST_F(UpdateTest, DownloadFailuresAndWhatStaysOnDisk) {
  std::string bytes = releaseArchive(temp.path(), "Zuvo.exe", "1.4");
  struct Case {
    std::string name;
    std::function<void()> setUp;
    std::string message;
    bool folderKept;  // the emptied update folder stays
  } cases[] = {
      {"one byte too many", [&] { store.archiveExtra = "!"; },
       "ไฟล์เวอร์ชันใหม่ที่โหลดมาไม่ตรงกับที่ร้านเซ็นไว้", false},
      {"wrong hash",
       [&] {
         std::string sha = sha256Hex(bytes + "?");
         auto manifest = nlohmann::json::parse(store.manifest);
         manifest["win"]["sha256"] = sha;
         manifest["win"]["sig"] = sign("1.4", sha);
         store.manifest = manifest.dump();
       },
       "ไฟล์เวอร์ชันใหม่ที่โหลดมาไม่ตรงกับที่ร้านเซ็นไว้", false},
      {"status 404", [&] { store.archiveStatus = 404; }, "update download: HTTP 404", true},
      {"status 500", [&] { store.archiveStatus = 500; }, "update download: HTTP 500", true},
      // Tried again (shortly here), then given up on; the part stays for the next check.
      {"stalled body", [&] { store.stallArchive = true; }, "โหลดเวอร์ชันใหม่ไม่ได้ เช็คอินเทอร์เน็ต", false},
  };
  for (auto& c : cases) {
    stage("1.3", bytes);  // an earlier staged update, gone once a download starts
    store.publish("1.4", bytes);
    store.archiveExtra.clear();
    store.archiveStatus = 200;
    store.stallArchive = false;
    c.setUp();
    auto started = std::chrono::steady_clock::now();
    auto offer = updater.fetchUpdate();
    ASSERT_FALSE(offer) << c.name;
    EXPECT_EQ(offer.error().message, c.message) << c.name;
    EXPECT_EQ(fs::exists(updater.updateDir()), c.folderKept) << c.name;
    EXPECT_TRUE(updateFiles().empty()) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name;
  }

  // A redirect is not followed, even to the store's own host: the download reads only the
  // signed path it was given.
  stage("1.3", bytes);
  store.publish("1.4", bytes, {}, "/update/moved");
  int archivesBefore = store.archiveRequests;
  auto redirected = updater.fetchUpdate();
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().message, "update download: HTTP 302");
  EXPECT_EQ(store.archiveRequests, archivesBefore);
  EXPECT_EQ(store.movedRequests, 1);

  // A store that can't be reached at all.
  Updater away = updater;
  away.server = "http://127.0.0.1:9";
  auto unreachable = away.fetchUpdate();
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message, "ต่อเซิร์ฟเวอร์ไม่ได้");
}

TEST_F(UpdateTest, ACutDownloadContinuesWhereItBrokeAndALaterCheckContinuesTheRest) {
  std::string bytes = releaseArchive(temp.path(), "Zuvo.exe", "1.4");
  bytes += std::string(200000, 'x');  // long enough to cut in the middle
  store.publish("1.4", bytes);

  // Cut at half: tried again at once with Range, and finished from there.
  store.cutAt = bytes.size() / 2;
  auto offer = updater.fetchUpdate();
  ASSERT_TRUE(offer) << offer.error().message;
  ASSERT_EQ(store.ranges.size(), 2u);
  EXPECT_EQ(store.ranges[1], "bytes=" + std::to_string(bytes.size() / 2) + "-");
  EXPECT_EQ(store.served, bytes.size());
  EXPECT_EQ(slurp(updater.stagedZip()), bytes);
  EXPECT_FALSE(fs::exists(updater.updatePartial()));

  // A check that gives up keeps the part; the next check continues it.
  fs::remove_all(updater.updateDir());
  store.ranges.clear();
  store.served = 0;
  store.cutAt = bytes.size() / 3;
  setRetryPauses({});
  auto broken = updater.fetchUpdate();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "โหลดเวอร์ชันใหม่ไม่ได้ เช็คอินเทอร์เน็ต");
  EXPECT_TRUE(fs::exists(updater.updatePartial()));
  auto later = updater.fetchUpdate();
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_EQ(store.ranges.back(), "bytes=" + std::to_string(bytes.size() / 3) + "-");
  EXPECT_EQ(store.served, bytes.size());
  EXPECT_EQ(slurp(updater.stagedZip()), bytes);
}

TEST_F(UpdateTest, ManualWhenTheLauncherCannotBeReplaced) {
  store.publish("1.4", releaseArchive(temp.path(), "Zuvo.exe", "1.4"));
  for (fs::path where : {fs::path("/private/var/folders/x/AppTranslocation/ABC/d/Zuvo.app"),
                         temp.path() / "no-such-folder" / "Zuvo.exe"}) {
    updater.target = [where]() -> Result<fs::path> { return where; };
    auto offer = updater.fetchUpdate();
    ASSERT_TRUE(offer && *offer) << where;
    EXPECT_TRUE((*offer)->manual) << where;
    EXPECT_FALSE(fs::exists(updater.updateDir())) << where;
  }
  updater.target = []() -> Result<fs::path> { return fail("no path"); };
  auto offer = updater.fetchUpdate();
  ASSERT_TRUE(offer && *offer);
  EXPECT_TRUE((*offer)->manual);
  EXPECT_EQ(store.archiveRequests, 0);
  EXPECT_TRUE(updater.canReplace(target));
}

TEST_F(UpdateTest, MacPathRules) {
  EXPECT_EQ(updateTargetFrom("/private/var/folders/ab/AppTranslocation/1234/d/Zuvo.app"),
            fs::path("/Applications/Zuvo.app"));
  EXPECT_EQ(updateTargetFrom("/Users/a/Applications/Zuvo.app"),
            fs::path("/Users/a/Applications/Zuvo.app"));
  EXPECT_EQ(updateTargetFrom("/opt/zuvo/Zuvo.exe"), fs::path("/opt/zuvo/Zuvo.exe"));
  EXPECT_FALSE(updater.canReplace("/x/AppTranslocation/y/Zuvo.app"));
}

TEST_F(UpdateTest, CheckForUpdateStoresEmitsAndHoldsItsBusyKey) {
  EventShell shell;
  Jobs jobs([&](std::string_view name, const nlohmann::json& value) { shell.emit(name, value); });
  LauncherUpdates updates(jobs);
  store.publish("1.4", releaseArchive(temp.path(), "Zuvo.exe", "1.4"));
  for (int round = 0; round < 2; round++) {  // every successful find emits, also the same version
    auto found = updates.check(updater);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ((*found)["version"], "1.4");
  }
  auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].name, "update");
  EXPECT_EQ(events[1].value,
            (nlohmann::json{{"version", "1.4"}, {"notes", "ใหม่"}, {"manual", false}}));
  EXPECT_EQ(updates.offer(), events[1].value);

  ASSERT_TRUE(jobs.begin(kUpdateBusyKey));
  auto busy = updates.check(updater);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "กำลังตรวจหาเวอร์ชันใหม่อยู่ รอสักครู่");
  jobs.end(kUpdateBusyKey);

  // A failed check keeps the earlier result; a 404 clears it without an event.
  store.manifestStatus = 500;
  EXPECT_FALSE(updates.check(updater));
  EXPECT_EQ(updates.offer(), events[1].value);
  store.manifestStatus = 404;
  auto cleared = updates.check(updater);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->is_null());
  EXPECT_TRUE(updates.offer().is_null());
  EXPECT_EQ(shell.events().size(), 2u);
  EXPECT_TRUE(jobs.begin(kUpdateBusyKey));  // released on every way out

  // "dev" never asks.
  int asked = store.manifestRequests;
  Updater dev = updater;
  dev.ownVersion = "dev";
  auto none = updates.check(dev);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  EXPECT_EQ(store.manifestRequests, asked);
}

TEST_F(UpdateTest, ApplyPutsTheNewProgramUnderTheTargetsName) {
  stage("1.4", releaseArchive(temp.path(), "Zuvo-1.4.exe", "1.4"));
  spit(install / "Zuvo.exe.old", "leftover");
  auto applied = updater.applyStaged();
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ(*applied, target);
  EXPECT_NE(slurp(target).find("ZUVOVER:1.4:END"), std::string::npos);
  EXPECT_EQ(modeOf(target), 0755u);
  EXPECT_EQ(slurp(install / "Zuvo.exe.old"), "#!/bin/sh\n# the old launcher\n");
  EXPECT_FALSE(fs::exists(updater.updateDir()));
  EXPECT_EQ(slurp(data / "update-expect.txt"), "1.4");
  // Only the program and the moved-aside one remain: the extraction folder is gone.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(install))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"Zuvo.exe", "Zuvo.exe.old"}));

  // A target that doesn't exist is simply made, without an ".old".
  fs::remove(target);
  fs::remove(install / "Zuvo.exe.old");
  stage("1.5", releaseArchive(temp.path(), "Other.exe", "1.5"));
  ASSERT_TRUE(updater.applyStaged());
  EXPECT_NE(slurp(target).find("ZUVOVER:1.5:END"), std::string::npos);
  EXPECT_FALSE(fs::exists(install / "Zuvo.exe.old"));
}

TEST_F(UpdateTest, ASecondRenameThatFailsPutsTheOldProgramBack) {
  stage("1.4", releaseArchive(temp.path(), "Zuvo.exe", "1.4"));
  int attempts = 0;
  auto plain = updater.renameOnce;
  updater.renameOnce = [&](const fs::path& from, const fs::path& to) -> Status {
    if (to == target && from != install / "Zuvo.exe.old") {
      attempts++;
      return fail("busy");
    }
    return plain(from, to);
  };
  auto applied = updater.applyStaged();
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message, "วางเวอร์ชันใหม่ไม่ได้: busy");
  EXPECT_EQ(attempts, 10);
  EXPECT_EQ(slurp(target), "#!/bin/sh\n# the old launcher\n");
  EXPECT_FALSE(fs::exists(install / "Zuvo.exe.old"));
  EXPECT_TRUE(updater.verifyStaged());  // kept for another attempt
  EXPECT_FALSE(fs::exists(data / "update-expect.txt"));
}

TEST_F(UpdateTest, BadStagedArchivesChangeNothingInstalled) {
  struct Case {
    std::string name;
    std::vector<ZipEntry> entries;
    std::string message;
  } cases[] = {
      {"no program",
       {file("readme.txt", "hi")},
       "แตกไฟล์อัปเดตไม่ได้: ใน zip ต้องมีไฟล์ .app หรือ .exe อยู่ชั้นบนสุด"},
      {"escapes its folder",
       {file("Zuvo.exe", "new"), file("../escaped.txt", "x")},
       "แตกไฟล์อัปเดตไม่ได้: "},
      {"program only in a subfolder", {file("build/Zuvo.exe", "new")}, "แตกไฟล์อัปเดตไม่ได้: ใน zip"},
  };
  for (auto& c : cases) {
    fs::path zip = temp.path() / "bad.zip";
    writeZip(zip, c.entries);
    stage("1.4", slurp(zip));
    auto applied = updater.applyStaged();
    ASSERT_FALSE(applied) << c.name;
    EXPECT_TRUE(applied.error().message.starts_with(c.message))
        << c.name << ": " << applied.error().message;
    EXPECT_EQ(slurp(target), "#!/bin/sh\n# the old launcher\n") << c.name;
    EXPECT_FALSE(fs::exists(updater.updateDir())) << c.name;
    EXPECT_FALSE(fs::exists(temp.path() / "escaped.txt")) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(install), fs::directory_iterator()), 1)
        << c.name;
  }

  // Not newer than the running one: removed quietly, nothing applied.
  stage("1.2.3", releaseArchive(temp.path(), "Zuvo.exe", "1.2.3"));
  auto same = updater.applyStaged();
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->empty());
  EXPECT_FALSE(fs::exists(updater.updateDir()));

  // "dev" applies nothing, even a newer staged release.
  stage("9.0", releaseArchive(temp.path(), "Zuvo.exe", "9.0"));
  Updater dev = updater;
  dev.ownVersion = "dev";
  auto none = dev.applyStaged();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(fs::exists(updater.stagedInfo()));
}

TEST_F(UpdateTest, StartupAppliesAndStartsTheNewProgram) {
  // The new program says it started, as its window's start-up does.
  stage("1.4", releaseArchive(temp.path(), "Zuvo-1.4.exe", "1.4",
                              "echo 1.4 > '" + (data / "update-started.txt").string() + "'\n"));
  spit(install / "Zuvo.exe.old", "leftover");
  spit(data / "launcher.pid", "not a number\n");
  EXPECT_TRUE(updater.startupUpdate({"--after-update=" + std::to_string(updater.ownProcess)}));
  // The new program records its arguments and working folder.
  fs::path started = install / "started.txt";
  auto lines = [&] {
    std::error_code ec;
    std::string text = fs::exists(started, ec) ? slurp(started) : "";
    return std::count(text.begin(), text.end(), '\n');
  };
  for (int i = 0; i < 500 && lines() < 2; i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(slurp(started), "--after-update=" + std::to_string(updater.ownProcess) + "\n" +
                                fs::canonical(install).string() + "\n");
  EXPECT_EQ(slurp(data / "update-expect.txt"), "1.4");
  // The leftover ".old" was removed before the update moved the old program aside.
  EXPECT_EQ(slurp(install / "Zuvo.exe.old"), "#!/bin/sh\n# the old launcher\n");

  EXPECT_FALSE(fs::exists(data / "update-started.txt")) << "the report is taken";

  // The new process, while the old one still runs: waits for nothing before its window and
  // keeps the ".old", which its report lets go of once the old process has ended.
  Updater next = updater;
  next.ownVersion = "1.4";
  pid_t old = ::fork();
  if (old == 0) {
    ::pause();
    ::_exit(0);
  }
  auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(next.startupUpdate({"--after-update=" + std::to_string(old)}));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_TRUE(fs::exists(install / "Zuvo.exe.old"));
  EXPECT_EQ(startedByUpdate({"x", "--after-update=" + std::to_string(old)}), old);
  std::thread ender([old] {
    std::this_thread::sleep_for(300ms);
    ::kill(old, SIGKILL);
  });
  next.reportStarted(old);
  ender.join();
  ::waitpid(old, nullptr, 0);
  EXPECT_EQ(slurp(data / "update-started.txt"), "1.4");
  EXPECT_FALSE(fs::exists(install / "Zuvo.exe.old"));
  spit(install / "Zuvo.exe.old", "#!/bin/sh\n# the old launcher\n");
  spit(data / "update-expect.txt", "1.4");

  // A start of its own: finds the promised version is its own, removes the ".old", applies
  // nothing.
  EXPECT_FALSE(next.startupUpdate({}));
  EXPECT_FALSE(fs::exists(data / "update-expect.txt"));
  EXPECT_FALSE(fs::exists(install / "Zuvo.exe.old"));
  EXPECT_FALSE(fs::exists(data / "update-skip.txt"));
}

// A release whose program can't be started (20 bytes with no program in them, published with
// a version tag) must not take the launcher's place for good: the old program goes back under
// its name and starts instead, and that version is skipped from then on.
TEST_F(UpdateTest, ANewProgramThatCannotBeStartedIsRolledBackAndSkipped) {
  fs::path scratch = temp.path() / "scratch";
  fs::create_directories(scratch);
  writeZip(scratch / "broken.zip", {file("Zuvo.exe", "twenty bytes of junk", 0644)});
  stage("1.3.0", slurp(scratch / "broken.zip"));
  const std::string old = slurp(target);

  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(updater.startupUpdate({})) << "the old program starts its window";
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(slurp(target), old);
  EXPECT_EQ(modeOf(target), 0755u);
  EXPECT_EQ(slurp(data / "update-skip.txt"), "1.3.0");
  EXPECT_FALSE(fs::exists(data / "update-expect.txt"));
  EXPECT_FALSE(fs::exists(updater.updateDir()));

  // The next start is the old program's, as before; nothing is applied again.
  EXPECT_FALSE(updater.startupUpdate({}));
  EXPECT_EQ(slurp(target), old);
  store.publish("1.3.0", slurp(scratch / "broken.zip"));
  auto offer = updater.fetchUpdate();
  ASSERT_TRUE(offer) << offer.error().message;
  EXPECT_FALSE(*offer) << "the version that would not start is not offered again";
}

// A new program that starts but never shows its window (it ends at once, or hangs) is
// ended, the old program goes back and starts instead, and that version is skipped.
TEST_F(UpdateTest, ANewProgramThatDoesNotReportItsStartIsRolledBackAndSkipped) {
  updater.startLimit = 700ms;
  const std::string old = slurp(target);
  fs::path pidFile = temp.path() / "new.pid";
  struct Case {
    const char* what;
    std::string then;
    bool hangs;
  } cases[] = {
      {"ends at once", "exit 1\n", false},
      {"never reports", "echo $$ > '" + pidFile.string() + "'\nexec sleep 60\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(data / "update-skip.txt");
    stage("1.4", releaseArchive(temp.path(), "Zuvo.exe", "1.4", c.then));
    ::testing::internal::CaptureStderr();
    auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(updater.startupUpdate({})) << "the old program starts its window";
    auto took = std::chrono::steady_clock::now() - began;
    std::string log = ::testing::internal::GetCapturedStderr();
    if (c.hangs) {
      EXPECT_GE(took, 700ms);
      EXPECT_NE(log.find("updated copy did not start within"), std::string::npos) << log;
      ASSERT_TRUE(fs::exists(pidFile));
      int hung = std::stoi(slurp(pidFile));
      for (int i = 0; i < 100 && platform::processAlive(hung); i++)
        std::this_thread::sleep_for(20ms);
      EXPECT_FALSE(platform::processAlive(hung)) << "the new program was ended";
    } else {
      EXPECT_LT(took, 700ms) << "no waiting for a program that has ended";
      EXPECT_NE(log.find("updated copy ended before it started"), std::string::npos) << log;
    }
    EXPECT_NE(log.find("update 1.4 did not start; put back 1.2.3"), std::string::npos) << log;
    EXPECT_EQ(slurp(target), old);
    EXPECT_EQ(slurp(data / "update-skip.txt"), "1.4");
    EXPECT_FALSE(fs::exists(data / "update-expect.txt"));
    EXPECT_FALSE(fs::exists(install / "Zuvo.exe.old"));
    EXPECT_FALSE(fs::exists(install / "Zuvo.exe.failed"));
    EXPECT_FALSE(fs::exists(updater.updateDir()));
  }
  // Even when the new program took the promise over before it failed.
  stage("1.5", releaseArchive(temp.path(), "Zuvo.exe", "1.5",
                              "rm '" + (data / "update-expect.txt").string() + "'\nexit 1\n"));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(updater.startupUpdate({}));
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(slurp(target), old);
  EXPECT_EQ(slurp(data / "update-skip.txt"), "1.5");
}

TEST_F(UpdateTest, StartupWithAPromiseBrokenSkipsThatRelease) {
  spit(data / "update-expect.txt", "1.4\n");
  EXPECT_FALSE(updater.startupUpdate({}));
  EXPECT_FALSE(fs::exists(data / "update-expect.txt"));
  EXPECT_EQ(slurp(data / "update-skip.txt"), "1.4");
  EXPECT_EQ(modeOf(data / "update-skip.txt"), 0644u);
  EXPECT_EQ(updater.skippedVersion(), "1.4");

  store.publish("1.4", releaseArchive(temp.path(), "Zuvo.exe", "1.4"));
  auto skipped = updater.fetchUpdate();
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(*skipped);
  store.publish("1.5", releaseArchive(temp.path(), "Zuvo.exe", "1.5"));
  auto later = updater.fetchUpdate();
  ASSERT_TRUE(later && *later);
}

TEST_F(UpdateTest, AnotherRunningCopyOwnsTheProgram) {
  pid_t other = ::fork();
  if (other == 0) {
    ::pause();
    ::_exit(0);
  }
  stage("1.4", releaseArchive(temp.path(), "Zuvo.exe", "1.4"));
  // The id with the process's start time is the other copy; with another start time the id
  // belongs to a later process (ids are reused), which owns nothing.
  auto started = platform::processStartTime(other);
  ASSERT_TRUE(started);
  spit(data / "launcher.pid", std::to_string(other));
  spit(data / "launcher.started", std::to_string(other) + " " + std::to_string(*started + 1));
  EXPECT_FALSE(updater.otherCopyRunning());
  spit(data / "launcher.started", std::to_string(other) + " " + std::to_string(*started));
  EXPECT_TRUE(updater.otherCopyRunning());
  fs::remove(data / "launcher.started");  // from a launcher that kept no start time
  spit(data / "launcher.pid", std::to_string(other) + "\n");
  spit(data / "update-expect.txt", "1.4");
  EXPECT_TRUE(updater.otherCopyRunning());
  EXPECT_FALSE(updater.startupUpdate({}));
  EXPECT_TRUE(fs::exists(data / "update-expect.txt"));  // nothing was done
  EXPECT_TRUE(updater.verifyStaged());

  // Waiting for the old process ends as soon as it has ended, reaped or not.
  auto began = std::chrono::steady_clock::now();
  std::thread killer([other] {
    std::this_thread::sleep_for(300ms);
    ::kill(other, SIGKILL);
  });
  waitForExit(other, 20s);
  killer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_FALSE(platform::processAlive(other));  // a zombie counts as ended
  EXPECT_FALSE(updater.otherCopyRunning());
  ::waitpid(other, nullptr, 0);

  spit(data / "launcher.pid", std::to_string(updater.ownProcess));
  EXPECT_FALSE(updater.otherCopyRunning());
}

TEST_F(UpdateTest, RestartToUpdateWaitsForInstallsAndNeedsAStagedRelease) {
  Jobs jobs;
  LauncherUpdates updates(jobs);
  ASSERT_TRUE(jobs.begin("game-1"));
  stage("1.4", releaseArchive(temp.path(), "Zuvo.exe", "1.4"));
  auto busy = updates.restart(updater, nullptr);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "รอให้โหลดหรืออัปโหลดเกมเสร็จก่อน แล้วค่อยอัปเดต");
  EXPECT_EQ(slurp(target), "#!/bin/sh\n# the old launcher\n");
  jobs.end("game-1");

  // A check running now could replace the staged files while they are put in place: the
  // update waits for it.
  ASSERT_TRUE(jobs.begin(kUpdateBusyKey));
  auto checking = updates.restart(updater, nullptr);
  ASSERT_FALSE(checking);
  EXPECT_EQ(checking.error().message, "กำลังตรวจหาเวอร์ชันใหม่อยู่ รอสักครู่");
  EXPECT_EQ(slurp(target), "#!/bin/sh\n# the old launcher\n");
  jobs.end(kUpdateBusyKey);

  Updater dev = updater;
  dev.ownVersion = "dev";
  auto nothing = updates.restart(dev, nullptr);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message, "ยังไม่มีเวอร์ชันใหม่ที่โหลดไว้");

  // The new program "can't start": a file that isn't a program.
  fs::path zip = temp.path() / "text.zip";
  writeZip(zip, {file("Zuvo.exe", "not a program", 0644)});
  stage("1.4", slurp(zip));
  auto unstartable = updates.restart(updater, nullptr);
  ASSERT_FALSE(unstartable);
  EXPECT_TRUE(
      unstartable.error().message.starts_with("อัปเดตแล้ว แต่เปิดใหม่เองไม่ได้ ปิดแล้วเปิด Zuvo อีกครั้ง ("))
      << unstartable.error().message;
  EXPECT_EQ(slurp(target), "not a program");
  EXPECT_TRUE(jobs.begin("game-1")) << "a failed restart takes jobs again";
}

// What was hashed is what goes in place: the archive is extracted from the file that was
// checked, even when the staged name holds another archive by then.
TEST_F(UpdateTest, ApplyExtractsTheArchiveItChecked) {
  std::string checked = releaseArchive(temp.path(), "Zuvo.exe", "1.4");
  std::string other = releaseArchive(temp.path(), "Zuvo.exe", "1.5");
  stage("1.4", checked);
  // The target is looked up after the check and before the extraction.
  updater.target = [&]() -> Result<fs::path> {
    fs::path swapped = updater.stagedZip();
    swapped += ".next";
    spit(swapped, other);
    fs::rename(swapped, updater.stagedZip());
    return target;
  };
  auto applied = updater.applyStaged();
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_NE(slurp(target).find("ZUVOVER:1.4:END"), std::string::npos);
  EXPECT_EQ(slurp(data / "update-expect.txt"), "1.4");
}

// A kill in the middle of an update leaves its extraction folder beside the program; the next
// start that owns the program sweeps it (and probe folders), leaving everything else.
TEST_F(UpdateTest, StartSweepsExtractionFoldersThatAKillLeft) {
  spit(install / ".zuvo-update-1234567890/Zuvo.exe", "half extracted");
  fs::create_directories(install / ".zuvo-check-42");
  spit(install / "notes.txt", "mine");
  spit(install / ".zuvo-update-file", "a file of that name is not ours");
  EXPECT_FALSE(updater.startupUpdate({}));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(install))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"Zuvo.exe", "notes.txt", ".zuvo-update-file"}));
}

}  // namespace
}  // namespace zuvo::testing
