#include "core/app.h"

#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <functional>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "base/files.h"
#include "core/install/games.h"
#include "core/store_client/http.h"
#include "core/store_client/resumable.h"
#include "games_support.h"

namespace zuvo {
namespace {

using namespace zuvo::testing;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kCannotConnect = "ต่อเซิร์ฟเวอร์ไม่ได้ เช็คอินเทอร์เน็ตแล้วลองใหม่";
constexpr const char* kEntryMissing = "ไฟล์เกมบนเซิร์ฟเวอร์ไม่ครบ";
constexpr const char* kDownloadBroke = "โหลดไม่สำเร็จ เน็ตหลุดระหว่างโหลด ลองใหม่อีกครั้ง";
constexpr const char* kDigestMismatch = "ไฟล์ที่โหลดมาไม่ครบ ลองโหลดใหม่อีกครั้ง";
constexpr const char* kNoGameInArchive = "ในไฟล์เกมไม่มีตัวเกม แจ้งร้านให้อัปโหลดใหม่";
constexpr const char* kCloseGameFirst = "ปิดเกมก่อนแล้วค่อยอัปเดต";
constexpr const char* kBusy = "กำลังโหลดเกมนี้อยู่";

std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  char two[3];
  for (unsigned i = 0; i < size; i++) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    out += two;
  }
  return out;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A loopback port with nothing listening on it.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// What the store answers for one download.
struct Answer {
  int status = 200;
  std::string body;
  std::map<std::string, std::string> headers{};
  enum class Length { Known, None, Lie } length = Length::Known;  // Lie: promise, then cut
  size_t chunk = 0;                                               // 0: all at once
  std::chrono::milliseconds pause{0};                             // between chunks
  bool held = false;  // kept back while the test's `hold` is set
  size_t holdAt = 0;  // from this byte on
  // Resumable answers: the ETag that If-Range must name for a Range to be served (206); a
  // Range without it gets the whole body (200).
  std::string etag{};
  bool ignoresIfRange = false;     // serves any Range as a part, whatever If-Range names
  std::vector<size_t> cuts{};      // each request in turn loses its connection at this byte
  std::shared_ptr<Answer> then{};  // takes this answer's place after its first cut
};

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    route(server.server);
    server.start();
    ::setenv("ZUVO_SERVER", server.url().c_str(), 1);
    setRetryPauses({5ms, 5ms});  // failures are tried again, quickly
    open();
  }
  // (Re)opens the App on the data folder, with the store address ZUVO_SERVER names now.
  void open() {
    app = App::create(
        temp.path() / "data",
        platform::FolderOperations{
            .move =
                [this](const fs::path& from, const fs::path& to) {
                  return moveHook ? moveHook(from, to) : platform::moveFolder(from, to);
                },
            .remove =
                [this](const fs::path& folder) {
                  return removeHook ? removeHook(folder) : platform::removeFolder(folder);
                },
            .freeSpace =
                [this](const fs::path& where) {
                  return spaceHook ? spaceHook(where) : platform::availableSpace(where);
                }});
    app->ctx = &shell;
  }
  void TearDown() override {
    release = true;
    // The server's threads write to the members below: they end before the members go (a
    // download a killed child began may still be answered).
    server.stop();
    ::unsetenv("ZUVO_SERVER");
    setRetryPauses(kRetryPauses);
  }
  size_t requestsSeen() {
    std::lock_guard lock(mu);
    return ranges.size();
  }

  void route(httplib::Server& to) {
    to.Get(R"(/api/download/([a-z0-9-]+)/win)",
           [this](const httplib::Request& request, httplib::Response& response) {
             serve(request, response);
           });
  }

  void serve(const httplib::Request& request, httplib::Response& response) {
    Answer a;
    std::optional<size_t> cutAt;
    {
      std::lock_guard lock(mu);
      authorization = request.get_header_value("Authorization");
      ranges.push_back(request.get_header_value("Range"));
      Answer& kept = answers[request.matches[1]];
      a = kept;
      if (!kept.cuts.empty()) {
        cutAt = kept.cuts.front();
        kept.cuts.erase(kept.cuts.begin());
        if (kept.then) kept = *kept.then;
      }
    }
    response.status = a.status;
    bool resumes = request.has_header("Range") && !a.etag.empty() &&
                   (a.ignoresIfRange || request.get_header_value("If-Range") == a.etag);
    // httplib slices any answer to the request's Range; a whole one must not be.
    if (!resumes) const_cast<httplib::Request&>(request).ranges.clear();
    if (resumes) response.status = 206;
    if (!a.etag.empty()) response.set_header("ETag", a.etag);
    for (const auto& [name, value] : a.headers) response.set_header(name, value);
    auto body = std::make_shared<std::string>(a.body);
    size_t chunk = a.chunk ? a.chunk : body->size() + 1;
    auto pause = a.pause;
    auto provide = [this, body, chunk, pause, held = a.held, holdAt = a.holdAt, cutAt,
                    lie = a.length == Answer::Length::Lie](size_t offset, httplib::DataSink& sink) {
      if (offset > 0 && pause.count() > 0) std::this_thread::sleep_for(pause);
      while (held && offset >= holdAt && hold && !release && !dying)
        std::this_thread::sleep_for(1ms);
      if (held && dying) return false;  // the store goes down: the connection breaks off
      size_t end = lie ? body->size() / 2 : body->size();
      if (cutAt) end = std::min(end, *cutAt);
      if (offset >= end) {
        if (lie || cutAt) return false;  // close the connection: the body ends early
        sink.done();
        return true;
      }
      size_t n = std::min(chunk, end - offset);
      if (held) n = std::min(n, holdAt > offset ? holdAt - offset : n);
      served += n;
      return sink.write(body->data() + offset, n);
    };
    if (a.length == Answer::Length::None) {
      response.set_chunked_content_provider(
          "application/zip", [provide, sent = std::make_shared<size_t>(0), chunk, body](
                                 size_t, httplib::DataSink& sink) mutable {
            if (*sent >= body->size()) {
              sink.done();
              return true;
            }
            bool ok = provide(*sent, sink);
            *sent += std::min(chunk, body->size() - *sent);
            return ok;
          });
    } else {
      response.set_content_provider(body->size(), "application/zip",
                                    [provide](size_t offset, size_t, httplib::DataSink& sink) {
                                      return provide(offset, sink);
                                    });
    }
  }

  void answer(const std::string& id, Answer a) {
    std::lock_guard lock(mu);
    answers[id] = std::move(a);
  }

  static std::string archive(const fs::path& folder, const std::vector<ZipEntry>& entries) {
    fs::path path = folder / "made.zip";
    writeZip(path, entries);
    std::string bytes = slurp(path);
    fs::remove(path);
    return bytes;
  }

  // A good build: its entry "bin/game" prints the version.
  Answer build(const std::string& version, bool withDigest = true) {
    Answer a;
    a.body = archive(temp.path(), {file("bin/game", "#!/bin/sh\necho " + version + "\n", 0755),
                                   file("data/only-in-" + version, version)});
    a.headers = {{"X-Version", version}, {"X-Entry", "bin/game"}};
    if (withDigest) a.headers["X-Sha256"] = sha256(a.body);
    return a;
  }

  // A good build whose "data/big" holds `big` stored as is (so a byte offset of the archive
  // is easy to aim at), answered `chunk` bytes at a time with its hash as ETag.
  Answer resumableBuild(const std::string& version, const std::string& big, size_t chunk) {
    Answer a = build(version);
    ZipEntry entry = file("data/big", big);
    entry.stored = true;
    a.body =
        archive(temp.path(), {file("bin/game", "#!/bin/sh\necho " + version + "\n", 0755), entry});
    a.headers["X-Sha256"] = sha256(a.body);
    a.etag = "\"" + sha256(a.body) + "\"";
    a.chunk = chunk;
    return a;
  }

  // Starts the install, waits for its last event and for its key to be free again.
  json install(const std::string& id) {
    auto started = app->Install(id);
    EXPECT_TRUE(started.has_value()) << started.error().message;
    json last = shell.waitFinished(id);
    EXPECT_TRUE(waitKeyFree(app->jobs(), id));
    return last;
  }

  fs::path games() const { return app->dir / "games"; }
  std::vector<fs::path> leftoverDownloads() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(app->dir / "tmp", ec))
      out.push_back(item.path());
    return out;
  }

  TempDir temp;
  EventShell shell;
  TestServer server;
  // Stands for a game that runs from its folder (Windows won't move that folder) when set.
  std::function<Status(const fs::path&, const fs::path&)> moveHook;
  std::function<Status(const fs::path&)> removeHook;  // stands for a file still in use
  std::unique_ptr<App> app;
  std::mutex mu;
  std::map<std::string, Answer> answers;
  std::vector<std::string> ranges;  // each download request's Range header, "" for none
  std::atomic<size_t> served = 0;   // body bytes sent
  std::function<Result<uint64_t>(const fs::path&)> spaceHook;  // stands for the disk's free space
  std::string authorization;
  std::atomic<bool> hold = false, release = false, dying = false;
};

TEST_F(InstallTest, InstallsThenUpdatesInPlace) {
  app->stateFile().setToken("secret-token");
  answer("star-fox", build("1.0"));
  json last = install("star-fox");
  EXPECT_EQ(last, json::parse(R"({"id":"star-fox","kind":"install","phase":"download",
                                  "done":0,"total":0,"finished":true})"));
  EXPECT_EQ(authorization, "Bearer secret-token");
  EXPECT_EQ(slurp(games() / "star-fox/bin/game"), "#!/bin/sh\necho 1.0\n");
  EXPECT_EQ(modeOf(games() / "star-fox/bin/game"), 0755u);
  auto first = app->Installed().at("star-fox");
  EXPECT_EQ(first.version, "1.0");
  EXPECT_EQ(first.entry, "bin/game");
  auto saved = json::parse(slurp(app->stateFile().path()));
  EXPECT_EQ(saved["installed"]["star-fox"]["version"], "1.0");

  // The events: counted download events ending at the total, one extract event, the last.
  auto events = shell.tasks("star-fox");
  ASSERT_GE(events.size(), 3u);
  auto counted = events[events.size() - 3];
  EXPECT_EQ(counted["phase"], "download");
  EXPECT_EQ(counted["done"], counted["total"]);
  EXPECT_EQ(counted["total"], int64_t(answers["star-fox"].body.size()));
  EXPECT_EQ(events[events.size() - 2],
            json::parse(R"({"id":"star-fox","kind":"install","phase":"extract","done":0,
                            "total":0,"finished":false})"));

  // Updates: the digest in capitals, then no digest at all.
  for (auto [version, digest] : {std::pair{"2.0", true}, std::pair{"3.0", false}}) {
    SCOPED_TRACE(version);
    std::this_thread::sleep_for(3ms);
    Answer next = build(version, digest);
    if (digest) next.headers["X-Sha256"] = upper(next.headers["X-Sha256"]);
    answer("star-fox", next);
    int64_t before = app->Installed().at("star-fox").installedAt;
    json done = install("star-fox");
    EXPECT_FALSE(done.contains("error")) << done;
    auto game = app->Installed().at("star-fox");
    EXPECT_EQ(game.version, version);
    EXPECT_GT(game.installedAt, before);
    EXPECT_EQ(slurp(games() / "star-fox/bin/game"),
              std::string("#!/bin/sh\necho ") + version + "\n");
    EXPECT_FALSE(fs::exists(games() / "star-fox/data/only-in-1.0"));
    EXPECT_FALSE(fs::exists(games() / "star-fox.old"));
    EXPECT_FALSE(fs::exists(games() / "star-fox.new"));
    EXPECT_TRUE(leftoverDownloads().empty());
  }
}

TEST_F(InstallTest, AVersionHeaderThatIsNotUtf8IsRecordedAndSignOutStillSaves) {
  app->stateFile().setToken("secret-token");
  Answer odd = build("1.0");
  odd.headers["X-Version"] = "1.0\xff";
  answer("odd", odd);
  json last = install("odd");
  EXPECT_FALSE(last.contains("error")) << last;
  app->Logout();

  StateFile reloaded(app->stateFile().path());
  EXPECT_EQ(reloaded.token(), "");
  ASSERT_TRUE(reloaded.game("odd"));
  EXPECT_EQ(reloaded.game("odd")->version, "1.0\uFFFD");
  EXPECT_EQ(reloaded.game("odd")->entry, "bin/game");
}

TEST_F(InstallTest, EveryFailureLeavesTheEarlierInstallationPlayable) {
  answer("moon", build("1.0"));
  ASSERT_FALSE(install("moon").contains("error"));
  const InstalledGame before = app->Installed().at("moon");
  const std::string launcherFile = slurp(app->stateFile().path());

  auto withBody = [&](std::string body) {
    Answer a = build("2.0", false);
    a.body = std::move(body);
    a.headers["X-Sha256"] = sha256(a.body);
    return a;
  };
  auto withHeaders = [&](std::map<std::string, std::string> headers) {
    Answer a = build("2.0");
    a.headers = std::move(headers);
    return a;
  };
  struct Case {
    std::string what;
    Answer answer;
    std::string error;
    std::function<void()> arrange = nullptr;
    std::string detail = "";  // what the log says besides, in the system's own words
  };
  Answer good = build("2.0");
  // Every header of the archive names `method`, which libzip can't unpack.
  auto withMethod = [&](std::string zip, uint16_t method) {
    for (auto [signature, at] :
         {std::pair{std::string("PK\3\4"), 8}, {std::string("PK\1\2"), 10}}) {
      for (size_t found = zip.find(signature); found != std::string::npos;
           found = zip.find(signature, found + 1)) {
        zip[found + at] = static_cast<char>(method & 0xFF);
        zip[found + at + 1] = static_cast<char>(method >> 8);
      }
    }
    return withBody(std::move(zip));
  };
  // The game's entry and many files come first, written while the refusal is still ahead.
  std::vector<ZipEntry> refusedLate = {file("bin/game", "#!/bin/sh\n", 0755)};
  for (int i = 0; i < 100; i++) {
    refusedLate.push_back(file("data/" + std::to_string(i), std::string(size_t(i) * 999, 'd')));
  }
  refusedLate.push_back(file("data/big", std::string(4 << 20, 'b')));
  refusedLate.push_back(file("../escape", "x"));
  std::vector<Case> cases = {
      {"refused connection", good, kCannotConnect,
       [&] {
         ::setenv("ZUVO_SERVER", ("http://127.0.0.1:" + std::to_string(closedPort())).c_str(), 1);
         open();
       }},
      {"error status with the store's JSON",
       Answer{.status = 403, .body = R"({"error":"ยังไม่ได้ซื้อเกมนี้","code":"not_owned"})"},
       "ยังไม่ได้ซื้อเกมนี้"},
      {"error status with a page of text", Answer{.status = 502, .body = "<h1>Bad gateway</h1>"},
       "เซิร์ฟเวอร์ตอบผิดพลาด (502)"},
      {"no X-Entry", withHeaders({{"X-Version", "2.0"}}), kEntryMissing},
      {"empty X-Entry", withHeaders({{"X-Entry", ""}}), kEntryMissing},
      {"X-Entry with ..", withHeaders({{"X-Entry", "bin/../../../bin/sh"}}), kEntryMissing},
      {"a body that ends early",
       [&] {
         Answer a = good;
         a.length = Answer::Length::Lie;
         return a;
       }(),
       kDownloadBroke},
      {"a body cut before its first byte",
       [&] {
         Answer a = good;
         a.body = "x";
         a.length = Answer::Length::Lie;
         return a;
       }(),
       kDownloadBroke},
      {"a wrong X-Sha256",
       [&] {
         Answer a = good;
         a.headers["X-Sha256"] = sha256("other");
         return a;
       }(),
       kDigestMismatch},
      {"not a zip archive", withBody("just some text"),
       "แตกไฟล์เกมไม่ได้: ไฟล์เกมอ่านไม่ได้หรือเสียหาย แจ้งร้านให้อัปโหลดใหม่", nullptr, "open "},
      {"a method this system can't unpack",
       withMethod(archive(temp.path(), {file("bin/game", "#!/bin/sh\n", 0755)}), 9),
       "แตกไฟล์เกมไม่ได้: ไฟล์เกมอ่านไม่ได้หรือเสียหาย แจ้งร้านให้อัปโหลดใหม่", nullptr,
       "open \"bin/game\": Compression method not supported"},
      {"an escaping archive", withBody(archive(temp.path(), {file("../escape", "x")})),
       "แตกไฟล์เกมไม่ได้: ในไฟล์เกมมีชื่อไฟล์ที่เครื่องนี้ใช้ไม่ได้ แจ้งร้านให้อัปโหลดใหม่", nullptr,
       "bad path \"../escape\""},
      {"an archive refused after many files", withBody(archive(temp.path(), refusedLate)),
       "แตกไฟล์เกมไม่ได้: ในไฟล์เกมมีชื่อไฟล์ที่เครื่องนี้ใช้ไม่ได้ แจ้งร้านให้อัปโหลดใหม่", nullptr,
       "bad path \"../escape\""},
      {"an archive without the entry", withBody(archive(temp.path(), {file("readme", "x")})),
       kNoGameInArchive},
      {"the old folder can't be moved aside", good, kCloseGameFirst,
       [&] {
         moveHook = [&](const fs::path& from, const fs::path& to) -> Status {
           if (from == games() / "moon") return fail("rename: text file busy");
           fs::rename(from, to);
           return {};
         };
       }},
      {"the new folder can't be moved in", good, "rename: no space",
       [&] {
         moveHook = [&](const fs::path& from, const fs::path& to) -> Status {
           if (from == games() / "moon.new") return fail("rename: no space");
           fs::rename(from, to);
           return {};
         };
       }},
  };

  std::string log;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::setenv("ZUVO_SERVER", server.url().c_str(), 1);
    open();
    moveHook = nullptr;
    if (c.arrange) c.arrange();
    answer("moon", c.answer);
    shell.clear();
    ::testing::internal::CaptureStderr();
    json last = install("moon");
    std::string lines = ::testing::internal::GetCapturedStderr();
    log += lines;
    // One log line for the failed job, naming it and the failure; an unpacking failure's own
    // words go to a line before it, never to the player.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), c.detail.empty() ? 1 : 2) << lines;
    EXPECT_NE(lines.find("install moon: " + c.error), std::string::npos) << lines;
    if (!c.detail.empty()) {
      EXPECT_NE(lines.find("install moon: unpack: " + c.detail), std::string::npos) << lines;
      EXPECT_EQ(last["error"], c.error);
    }
    ASSERT_TRUE(last.contains("error")) << last;
    EXPECT_EQ(last["error"].get<std::string>().rfind(c.error, 0), 0u) << last["error"];
    EXPECT_EQ(last["finished"], true);
    EXPECT_EQ(last["phase"], "download");

    // The earlier installation, its record and the state file are as they were.
    EXPECT_EQ(slurp(games() / "moon/bin/game"), "#!/bin/sh\necho 1.0\n");
    EXPECT_TRUE(fs::exists(games() / "moon/data/only-in-1.0"));
    auto now = app->Installed().at("moon");
    EXPECT_EQ(now.version, before.version);
    EXPECT_EQ(now.installedAt, before.installedAt);
    EXPECT_EQ(slurp(app->stateFile().path()), launcherFile);
    EXPECT_TRUE(leftoverDownloads().empty());
    EXPECT_FALSE(fs::exists(games() / "moon.old"));
    EXPECT_FALSE(fs::exists(games() / "escape"));
    if (c.what != "the new folder can't be moved in") {
      EXPECT_FALSE(fs::exists(games() / "moon.new"));
    }
  }

  EXPECT_NE(log.find(std::string("install moon: ") + kDigestMismatch + "\n"), std::string::npos);

  // The ".new" folder that the last case left is cleared by the next install.
  moveHook = nullptr;
  ::setenv("ZUVO_SERVER", server.url().c_str(), 1);
  open();
  answer("moon", build("2.0"));
  shell.clear();
  json last = install("moon");
  EXPECT_FALSE(last.contains("error")) << last;
  EXPECT_EQ(app->Installed().at("moon").version, "2.0");
  EXPECT_FALSE(fs::exists(games() / "moon.new"));
}

TEST_F(InstallTest, ProgressIsThrottledWithAndWithoutAnAnnouncedLength) {
  for (auto length : {Answer::Length::Known, Answer::Length::None}) {
    bool known = length == Answer::Length::Known;
    SCOPED_TRACE(known ? "with a length" : "without a length");
    std::string id = known ? "slow-known" : "slow-unknown";
    Answer slow = build("1.0");
    slow.length = length;
    slow.chunk = std::max<size_t>(1, slow.body.size() / 24);  // many small, slow writes
    slow.pause = 40ms;
    answer(id, slow);
    auto started = std::chrono::steady_clock::now();
    json last = install(id);
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(last.contains("error")) << last;

    std::vector<Event> counted;
    for (const auto& event : shell.events()) {
      if (event.value.value("id", "") == id && event.value["phase"] == "download" &&
          !event.value["finished"].get<bool>()) {
        counted.push_back(event);
      }
    }
    ASSERT_GE(counted.size(), 2u);
    // Far fewer events than writes: at most one per 150 ms, plus the one reaching the total
    // (the exact gaps are checked with a stopped clock in tasks_test).
    EXPECT_LE(counted.size(), size_t(elapsed / 150ms) + 2);
    int64_t size = int64_t(slow.body.size());
    for (const auto& event : counted) EXPECT_EQ(event.value["total"], known ? size : -1);
    if (known) {
      EXPECT_EQ(counted.back().value["done"], size);
    }
  }
}

// The download queue's bound methods answer each way they can't do what is asked in the
// player's words, and change nothing then.
TEST_F(InstallTest, DownloadQueueMethodsRefuseInWords) {
  struct Case {
    const char* what;
    std::function<Status()> call;
    std::string error;
  };
  const std::string notQueued = kNotQueued;
  const Case cases[] = {
      {"cancel, bad id", [&] { return app->CancelDownload("Bad Id"); }, "bad game id"},
      {"cancel, nothing of it", [&] { return app->CancelDownload("nothing"); }, notQueued},
      {"to the top, nothing of it", [&] { return app->MoveDownloadToTop("nothing"); }, notQueued},
      {"to the top, bad id", [&] { return app->MoveDownloadToTop("a"); }, "bad game id"},
      {"none at once", [&] { return app->SetDownloadSettings(0, 0); },
       "ดาวน์โหลดพร้อมกันได้ 1 ถึง 3 เกม"},
      {"four at once", [&] { return app->SetDownloadSettings(4, 0); },
       "ดาวน์โหลดพร้อมกันได้ 1 ถึง 3 เกม"},
      {"a limit too low", [&] { return app->SetDownloadSettings(1, 5'000); },
       "จำกัดความเร็วได้ตั้งแต่ 10 KB/s ถึง 10,000 MB/s"},
      {"a negative limit", [&] { return app->SetDownloadSettings(1, -1); },
       "จำกัดความเร็วได้ตั้งแต่ 10 KB/s ถึง 10,000 MB/s"},
      // The data folder is missing here: the state file can't be written.
      {"settings that can't be saved", [&] { return app->SetDownloadSettings(2, 500'000); },
       "บันทึกการตั้งค่าไม่ได้ ตรวจว่าโฟลเดอร์ข้อมูลของ Zuvo เขียนได้แล้วลองใหม่"},
      {"notice of a game not installed", [&] { return app->NotifyInstalled("nothing", "x"); },
       "เกมนี้ยังไม่ได้ติดตั้งในเครื่องนี้"},
  };
  ::testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = c.call();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.error);
  }
  (void)::testing::internal::GetCapturedStderr();
  json downloads = app->Downloads();
  EXPECT_EQ(downloads["parallel"], 1) << "a refused setting changes nothing";
  EXPECT_EQ(downloads["speed_limit"], 0);
  EXPECT_EQ(app->stateFile().downloads().parallel, 1);
}

TEST_F(InstallTest, OneJobPerGame) {
  for (const std::string& bad :
       std::vector<std::string>{"Space", "a_b", "a", std::string(33, 'a'), "ok/../x"}) {
    auto result = app->Install(bad);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "bad game id");
  }
  EXPECT_TRUE(shell.events().empty());

  Answer slow = build("1.0");
  slow.held = true;  // the server keeps this answer back until released
  answer("held", slow);
  hold = true;
  // Two downloads at once (one is the default: the other would wait in line). The setting
  // is saved, in the data folder.
  std::filesystem::create_directories(app->stateFile().path().parent_path());
  ASSERT_TRUE(app->SetDownloadSettings(2, 0));
  ASSERT_TRUE(app->Install("held").has_value());
  for (auto second : {app->Install("held"), app->Uninstall("held")}) {
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message, kBusy);
  }
  // Another game installs meanwhile.
  answer("other", build("1.0"));
  json other = install("other");
  EXPECT_FALSE(other.contains("error")) << other;
  EXPECT_TRUE(shell.waitFinished("held", 0s).is_null());
  hold = false;
  ASSERT_FALSE(shell.waitFinished("held").contains("error"));
  ASSERT_TRUE(waitKeyFree(app->jobs(), "held"));
  EXPECT_EQ(shell.tasks("held").back()["finished"], true);
  ASSERT_TRUE(app->Install("held").has_value());  // accepted again
  shell.waitFinished("held");
  ASSERT_TRUE(waitKeyFree(app->jobs(), "held"));
}

TEST_F(InstallTest, StartUpPutsBackWhatAnInterruptedUpdateMoved) {
  // g1 was moved aside and the launcher stopped before the new folder moved in.
  spit(games() / "g1.old/game", "old one");
  spit(games() / "g1.new/game", "half unpacked");
  // g2 finished its swap but not the clean-up.
  spit(games() / "g2/game", "new one");
  spit(games() / "g2.old/game", "old one");
  spit(app->dir / "tmp/g1-12345.zip", "partial");
  spit(app->dir / "tmp/keep.txt", "not a download");
  spit(games() / "Not-An-Id.old/x", "left alone");
  // g3's install is running right now (the pages may start one beside this).
  spit(games() / "g3.new/game", "being unpacked");
  spit(app->dir / "tmp/g3-777.zip", "being downloaded");
  ASSERT_TRUE(app->jobs().begin("g3"));

  // The component alone, beside the App's busy keys.
  StateFile state(app->stateFile().path());
  StoreClient store(server.url(), nullptr);
  Games(app->dir, state, store, app->jobs()).recover();

  EXPECT_EQ(slurp(games() / "g1/game"), "old one");
  EXPECT_FALSE(fs::exists(games() / "g1.old"));
  EXPECT_FALSE(fs::exists(games() / "g1.new"));
  EXPECT_EQ(slurp(games() / "g2/game"), "new one");
  EXPECT_FALSE(fs::exists(games() / "g2.old"));
  EXPECT_FALSE(fs::exists(app->dir / "tmp/g1-12345.zip"));
  EXPECT_TRUE(fs::exists(app->dir / "tmp/keep.txt"));
  EXPECT_TRUE(fs::exists(games() / "Not-An-Id.old/x"));
  EXPECT_TRUE(fs::exists(games() / "g3.new/game"));
  EXPECT_TRUE(fs::exists(app->dir / "tmp/g3-777.zip"));
  EXPECT_TRUE(app->jobs().begin("g1"));  // the keys it took are free again
}

// An old installation that can't be removed is moved aside instead of blocking the update,
// and swept at the next start.
TEST_F(InstallTest, AnOldInstallationThatCannotBeRemovedDoesNotBlockUpdates) {
  answer("moon", build("1.0"));
  ASSERT_FALSE(install("moon").contains("error"));
  spit(games() / "moon.old/locked.dll", "held open");  // left by an earlier update
  removeHook = [&](const fs::path& folder) -> Status {
    if (folder == games() / "moon.old") return fail("remove: text file busy");
    return platform::removeFolder(folder);
  };
  for (const char* version : {"2.0", "3.0"}) {  // also when the moved-aside one is still there
    SCOPED_TRACE(version);
    answer("moon", build(version));
    json last = install("moon");
    EXPECT_FALSE(last.contains("error")) << last;
    EXPECT_EQ(app->Installed().at("moon").version, version);
    EXPECT_FALSE(fs::exists(games() / "moon.old"));
  }
  auto aside = [&] {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(games())) {
      std::string name = item.path().filename().string();
      if (name.starts_with("moon.old-")) names.push_back(name);
    }
    return names;
  };
  EXPECT_EQ(aside().size(), 3u);  // the leftover, then 1.0 and 2.0 as each update ended

  removeHook = nullptr;
  StateFile state(app->stateFile().path());
  StoreClient store(server.url(), nullptr);
  Games(app->dir, state, store, app->jobs()).recover();
  EXPECT_TRUE(aside().empty());
  EXPECT_EQ(slurp(games() / "moon/bin/game"), "#!/bin/sh\necho 3.0\n");
}

// An update whose record can't be saved is still recorded at the next start: the swap's
// record stays until the state file holds it.
TEST_F(InstallTest, ARecordThatCouldNotBeSavedIsSavedAtTheNextStart) {
  answer("moon", build("1.0"));
  ASSERT_FALSE(install("moon").contains("error"));
  fs::path blocker = app->stateFile().path();
  blocker += ".tmp";
  fs::create_directories(blocker / "x");  // the state file's temporary name is taken
  answer("moon", build("2.0"));
  ::testing::internal::CaptureStderr();
  json last = install("moon");
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(last.contains("error")) << last;
  EXPECT_TRUE(fs::exists(games() / "moon.swap"));
  fs::remove_all(blocker);

  StateFile state(app->stateFile().path());  // the next start
  ASSERT_EQ(state.game("moon")->version, "1.0");
  StoreClient store(server.url(), nullptr);
  Games(app->dir, state, store, app->jobs()).recover();
  EXPECT_EQ(state.game("moon")->version, "2.0");
  EXPECT_EQ(StateFile(app->stateFile().path()).game("moon")->version, "2.0");
  EXPECT_FALSE(fs::exists(games() / "moon.swap"));
}

// A launcher killed at any point of an update (before and after each folder operation)
// leaves what the next start's recovery turns into an installation that its record names:
// the version on disk, and an entry that exists.
TEST_F(InstallTest, AKillAtEveryStepOfAnUpdateLeavesRecordAndFolderAgreeing) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "its children start threads after a fork, which ThreadSanitizer can't follow";
#endif
  fs::path stateFile = app->stateFile().path();
  Answer second;  // another version whose program moved: the record's entry must follow it
  second.body = archive(temp.path(), {file("bin2/game", "#!/bin/sh\necho 2.0\n", 0755)});
  second.headers = {{"X-Version", "2.0"}, {"X-Entry", "bin2/game"}};
  StoreClient store(server.url(), nullptr);
  Jobs jobs;
  bool finished = false;
  for (int point = 0; !finished && point < 40; point++) {
    SCOPED_TRACE("killed at step " + std::to_string(point));
    {  // 1.0 installed
      answer("g1", build("1.0"));
      StateFile state(stateFile);
      ASSERT_TRUE(Games(app->dir, state, store, jobs).installNow("g1"));
    }
    answer("g1", second);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int steps = 0;
      auto killAt = [&] {
        if (steps++ == point) ::_exit(0);
      };
      platform::FolderOperations folders{.move =
                                             [&](const fs::path& from, const fs::path& to) {
                                               killAt();
                                               auto moved = platform::moveFolder(from, to);
                                               killAt();
                                               return moved;
                                             },
                                         .remove =
                                             [&](const fs::path& folder) {
                                               killAt();
                                               auto removed = platform::removeFolder(folder);
                                               killAt();
                                               return removed;
                                             }};
      StateFile state(stateFile);
      Jobs silent;
      auto done = Games(app->dir, state, store, silent, folders).installNow("g1");
      ::_exit(done ? 3 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 4) << "the update failed";
    finished = WEXITSTATUS(status) == 3;

    StateFile state(stateFile);  // the next start
    Games(app->dir, state, store, jobs).recover();
    auto record = state.game("g1");
    ASSERT_TRUE(record);
    auto program = readFile(games() / "g1" / record->entry);
    ASSERT_TRUE(program) << record->version << " " << record->entry;
    EXPECT_EQ(*program, "#!/bin/sh\necho " + record->version + "\n");
    for (const char* leftover : {"g1.old", "g1.new", "g1.swap"})
      EXPECT_FALSE(fs::exists(games() / leftover)) << leftover;
    // The file list is the one of the build in place: the intact game checks clean.
    auto checked = Games(app->dir, state, store, jobs).verifyNow("g1");
    ASSERT_TRUE(checked) << checked.error().message;
    EXPECT_TRUE(checked->missing.empty() && checked->changed.empty() && checked->damaged.empty())
        << describeDamage(*checked);
  }
  EXPECT_TRUE(finished);
}

TEST_F(InstallTest, DropsAreResumedWithRangeAndTheHashCoversTheFileOnce) {
  std::string filler(1 << 20, '\0');
  for (size_t i = 0; i < filler.size(); i++) filler[i] = static_cast<char>((i * 7919) >> 3);
  Answer a = resumableBuild("1.0", filler, 64 * 1024);
  const size_t size = a.body.size();
  a.cuts = {size / 2, size * 9 / 10};  // the first two requests lose their connection
  answer("moon", a);

  json last = install("moon");
  EXPECT_FALSE(last.contains("error")) << last.dump();
  EXPECT_EQ(slurp(games() / "moon/data/big"), filler);
  EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=" + std::to_string(size / 2) + "-",
                                              "bytes=" + std::to_string(size * 9 / 10) + "-"}));
  EXPECT_EQ(served.load(), size) << "every byte was fetched once";
  EXPECT_TRUE(leftoverDownloads().empty());
  // While it waited, the row said so in Thai, with the bytes it had.
  int waits = 0;
  for (const json& t : shell.tasks("moon")) {
    if (t["phase"] != "retry") continue;
    waits++;
    EXPECT_NE(t.value("note", "").find("เน็ตหลุด"), std::string::npos) << t;
    EXPECT_GT(t["done"].get<int64_t>(), 0);
  }
  EXPECT_EQ(waits, 2);
}

TEST_F(InstallTest, ABuildReplacedBetweenDropAndResumeStartsOverAndIsNeverJoined) {
  auto make = [&](const std::string& version) {
    return resumableBuild(version, std::string(400 * 1024, version[0]), 32 * 1024);
  };
  Answer first = make("1.0");
  first.cuts = {first.body.size() / 2};
  first.then = std::make_shared<Answer>(make("2.0"));
  answer("moon", first);
  json last = install("moon");
  EXPECT_FALSE(last.contains("error")) << last.dump();
  EXPECT_EQ(app->Installed().at("moon").version, "2.0");
  EXPECT_EQ(slurp(games() / "moon/data/big"), std::string(400 * 1024, '2'));
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_NE(ranges[1], "") << "it asked to continue; the new ETag sent the whole build";
}

// Something between the launcher and the store that ignores If-Range answers a resume with a
// part of another build. Its tag gives it away: the part is refused and the build fetched
// whole, so two builds are never joined, even from a store that sends no hash to catch it.
TEST_F(InstallTest, APartOfAnotherBuildIsRefusedByItsTag) {
  auto make = [&](const std::string& version) {
    Answer a = resumableBuild(version, std::string(400 * 1024, version[0]), 32 * 1024);
    a.headers.erase("X-Sha256");
    return a;
  };
  Answer first = make("1.0");
  first.cuts = {first.body.size() / 2};
  first.then = std::make_shared<Answer>(make("2.0"));
  first.then->ignoresIfRange = true;
  ASSERT_NE(first.etag, first.then->etag);
  ASSERT_EQ(first.body.size(), first.then->body.size());  // a part that fits the file exactly
  answer("moon", first);
  json last = install("moon");
  ASSERT_FALSE(last.contains("error")) << last.dump();
  EXPECT_EQ(app->Installed().at("moon").version, "2.0");
  EXPECT_TRUE(slurp(games() / "moon/data/big") == std::string(400 * 1024, '2'));
  EXPECT_EQ(ranges, (std::vector<std::string>{
                        "", "bytes=" + std::to_string(first.body.size() / 2) + "-", ""}));
}

TEST_F(InstallTest, AQuitMidDownloadContinuesAtTheNextStartWhileTheBuildIsTheSame) {
  Answer a = resumableBuild("1.0", std::string(600 * 1024, 'b'), 16 * 1024);
  a.etag = "\"v1\"";
  a.held = true;
  a.holdAt = 256 * 1024;
  answer("moon", a);
  hold = true;
  ASSERT_TRUE(app->Install("moon").has_value());
  for (int i = 0; i < 5000 && served.load() < a.holdAt; i++) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(served.load(), a.holdAt);
  std::this_thread::sleep_for(100ms);  // the bytes reach the file
  app.reset();                         // quitting: the download stops and stays
  hold = false;
  fs::path part = temp.path() / "data" / "tmp" / "moon.part";
  ASSERT_TRUE(fs::exists(part));
  EXPECT_EQ(fs::file_size(part), a.holdAt);

  open();  // the next start keeps it
  ASSERT_TRUE(fs::exists(part));
  a.held = false;
  answer("moon", a);
  shell.clear();
  json last = install("moon");
  EXPECT_FALSE(last.contains("error")) << last.dump();
  EXPECT_EQ(ranges.back(), "bytes=" + std::to_string(a.holdAt) + "-");
  EXPECT_EQ(slurp(games() / "moon/data/big"), std::string(600 * 1024, 'b'));
  EXPECT_FALSE(fs::exists(part));
}

// Runs the install of `id` in a child process that is killed as the download's last byte is
// counted, before the download is marked complete.
void killAfterTheLastByte(const fs::path& data, const std::string& url, const std::string& id) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Jobs jobs([](std::string_view name, const json& value) {
      if (name == "task" && value.value("phase", "") == "download" &&
          value.value("total", int64_t(0)) > 0 && value["done"] == value["total"]) {
        ::_exit(0);
      }
    });
    StateFile state(data / "launcher.json");
    StoreClient store(url, nullptr);
    (void)Games(data, state, store, jobs).installNow(id);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the download ended before its last byte was counted";
}

// A launcher killed after the last byte came but before the download was marked complete
// leaves the whole archive: the next install takes it as it is when its hash is the build's,
// without asking for bytes past its end (which the store refuses) or fetching it again.
TEST_F(InstallTest, ADownloadCompleteBeforeAKillIsInstalledWithoutFetchingItAgain) {
  Answer a = resumableBuild("1.0", std::string(300 * 1024, 'c'), 16 * 1024);
  answer("moon", a);
  killAfterTheLastByte(app->dir, server.url(), "moon");
  fs::path part = app->dir / "tmp" / "moon.part";
  ASSERT_EQ(fs::file_size(part), a.body.size());
  const auto size = static_cast<int64_t>(a.body.size());
  EXPECT_EQ(app->PausedInstalls()["moon"], json({{"done", size}, {"total", size}}));

  shell.clear();
  const size_t asked = requestsSeen();
  const size_t sent = served.load();
  json last = install("moon");
  EXPECT_FALSE(last.contains("error")) << last.dump();
  EXPECT_EQ(app->Installed().at("moon").version, "1.0");
  EXPECT_TRUE(slurp(games() / "moon/data/big") == std::string(300 * 1024, 'c'));
  EXPECT_EQ(served.load(), sent) << "no byte was fetched twice";
  EXPECT_EQ(requestsSeen(), asked);
  for (const json& t : shell.tasks("moon")) EXPECT_NE(t["phase"], "retry") << t;
  EXPECT_TRUE(leftoverDownloads().empty());
}

// The same with bytes that are not the build's (spoilt on disk): fetched again, whole.
TEST_F(InstallTest, ACompleteDownloadWhoseHashIsWrongIsFetchedAgain) {
  Answer a = resumableBuild("1.0", std::string(300 * 1024, 'c'), 16 * 1024);
  answer("moon", a);
  killAfterTheLastByte(app->dir, server.url(), "moon");
  fs::path part = app->dir / "tmp" / "moon.part";
  {
    std::fstream spoil(part, std::ios::in | std::ios::out | std::ios::binary);
    spoil.seekp(static_cast<std::streamoff>(a.body.size() / 2));
    spoil.put('x');
  }
  const size_t sent = served.load();
  json last = install("moon");
  EXPECT_FALSE(last.contains("error")) << last.dump();
  EXPECT_TRUE(slurp(games() / "moon/data/big") == std::string(300 * 1024, 'c'));
  EXPECT_EQ(served.load(), sent + a.body.size());
  EXPECT_EQ(ranges.back(), "");
  EXPECT_TRUE(leftoverDownloads().empty());
}

TEST_F(InstallTest, AStoreRestartedMidDownloadIsWaitedForAndTheDownloadContinues) {
  Answer a = resumableBuild("1.0", std::string(600 * 1024, 'r'), 16 * 1024);
  a.held = true;
  a.holdAt = 256 * 1024;
  answer("moon", a);
  setRetryPauses({300ms, 300ms, 300ms, 300ms, 300ms});  // room for the restart below
  hold = true;
  ASSERT_TRUE(app->Install("moon").has_value());
  for (int i = 0; i < 5000 && served.load() < a.holdAt; i++) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(served.load(), a.holdAt);

  // The store goes down: it stops listening first, so every try meanwhile is refused, then the
  // download under way breaks off.
  server.server.stop();
  dying = true;
  server.stop();
  dying = false;
  hold = false;
  auto waits = [&] {
    int count = 0;
    for (const json& t : shell.tasks("moon")) count += t["phase"] == "retry";
    return count;
  };
  // Back once a try has been refused (the second wait is the one after it).
  for (int i = 0; i < 5000 && waits() < 2; i++) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(waits(), 2);
  httplib::Server restarted;
  route(restarted);
  ASSERT_TRUE(restarted.bind_to_port("127.0.0.1", server.port()));
  std::thread serving([&] { restarted.listen_after_bind(); });

  json last = shell.waitFinished("moon");
  restarted.stop();
  serving.join();
  EXPECT_FALSE(last.contains("error")) << last.dump();
  EXPECT_EQ(slurp(games() / "moon/data/big"), std::string(600 * 1024, 'r'));
  EXPECT_EQ(ranges.back(), "bytes=" + std::to_string(a.holdAt) + "-");
  EXPECT_EQ(served.load(), a.body.size()) << "every byte was fetched once";
}

TEST_F(InstallTest, AnInstallThatWillNotFitFailsAtOnceSayingHowMuchRoomItNeeds) {
  Answer a = build("1.0");
  a.headers["X-Unpacked-Size"] = "3000000000";
  answer("moon", a);
  spaceHook = [](const fs::path&) -> Result<uint64_t> { return uint64_t{1'200'000'000}; };
  json last = install("moon");
  EXPECT_EQ(last.value("error", ""), "ที่ว่างในเครื่องไม่พอ ต้องใช้ 3.1 GB แต่เหลืออยู่ 1.2 GB");
  EXPECT_TRUE(leftoverDownloads().empty());
  EXPECT_FALSE(fs::exists(games() / "moon"));

  spaceHook = [](const fs::path&) -> Result<uint64_t> { return uint64_t{4'000'000'000}; };
  shell.clear();
  json done = install("moon");
  EXPECT_FALSE(done.contains("error")) << done.dump();
}

// A size near the largest 64-bit value must not wrap the room needed round to a small one:
// no disk holds it, whatever free space the system reports.
// A build of many small files takes a block of the disk per file at least, far beyond the sum
// of its sizes that the store announces: it is weighed from the archive before unpacking.
TEST_F(InstallTest, ABuildOfManySmallFilesIsWeighedByTheBlocksItTakes) {
  constexpr int kFiles = 3000;
  std::vector<ZipEntry> entries = {file("bin/game", "#!/bin/sh\necho 1.0\n", 0755)};
  for (int i = 0; i < kFiles; i++) entries.push_back(file("data/" + std::to_string(i), "x"));
  Answer a;
  a.body = archive(temp.path(), entries);
  a.headers = {{"X-Version", "1.0"},
               {"X-Entry", "bin/game"},
               {"X-Unpacked-Size", std::to_string(kFiles + 20)}};
  answer("moon", a);
  // Room for the archive, the sizes and the margin, not for 3,000 blocks of 4 KiB.
  const uint64_t free = kRoomMargin + a.body.size() + 2'000'000;
  spaceHook = [free](const fs::path&) -> Result<uint64_t> { return free; };
  json last = install("moon");
  std::string error = last.value("error", "");
  EXPECT_TRUE(error.starts_with("ที่ว่างในเครื่องไม่พอ ต้องใช้ ")) << error;
  EXPECT_EQ(error.find('/'), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(games() / "moon"));
  EXPECT_FALSE(fs::exists(games() / "moon.new"));

  spaceHook = [](const fs::path&) -> Result<uint64_t> { return uint64_t{4'000'000'000}; };
  shell.clear();
  json done = install("moon");
  EXPECT_FALSE(done.contains("error")) << done.dump();
}

// A disk that fills up while the build is unpacked (another program wrote meanwhile, or the
// free space was misread) gives the room message, not the system's text and a full path.
// Needs a small file system of its own: mounted when the tests run as root, skipped otherwise.
TEST_F(InstallTest, ADiskThatFillsUpWhileUnpackingGivesTheRoomMessage) {
  fs::path small = temp.path() / "small";
  fs::create_directories(small);
  if (::geteuid() != 0 ||
      std::system(("mount -t tmpfs -o size=2m tmpfs " + small.string() + " 2>/dev/null").c_str()) !=
          0) {
    GTEST_SKIP() << "no small file system to fill";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { (void)std::system(("umount " + at.string()).c_str()); }
  } unmount{small};
  app =
      App::create(small / "data",
                  platform::FolderOperations{.freeSpace = [](const fs::path&) -> Result<uint64_t> {
                    return uint64_t{4'000'000'000};  // misread
                  }});
  app->ctx = &shell;
  Answer a;
  a.body = archive(temp.path(), {file("bin/game", "#!/bin/sh\necho 1.0\n", 0755),
                                 file("data/big", std::string(8 << 20, '\0'))});
  a.headers = {{"X-Version", "1.0"}, {"X-Entry", "bin/game"}};
  answer("moon", a);
  json last = install("moon");
  std::string error = last.value("error", "");
  EXPECT_TRUE(error.starts_with("ที่ว่างในเครื่องไม่พอ")) << error;
  EXPECT_EQ(error.find('/'), std::string::npos) << error;
  EXPECT_EQ(error.find("No space"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(small / "data/games/moon.new"));
  app.reset();
}

TEST_F(InstallTest, AnUnpackedSizeBeyondAnyDiskNeverFits) {
  spaceHook = [](const fs::path&) -> Result<uint64_t> {
    return std::numeric_limits<uint64_t>::max();
  };
  for (const char* size : {"9223372036854775807", "9223372036854775000", "99999999999999999999"}) {
    SCOPED_TRACE(size);
    Answer a = build("1.0");
    a.headers["X-Unpacked-Size"] = size;
    answer("moon", a);
    shell.clear();
    json last = install("moon");
    EXPECT_TRUE(last.value("error", "").starts_with("ที่ว่างในเครื่องไม่พอ")) << last.dump();
    EXPECT_FALSE(fs::exists(games() / "moon"));
  }
}

// A download that stops moving fails as a lost connection after the transfer client's
// no-progress limit; one that is slow but keeps moving is never cut.
TEST_F(InstallTest, AStalledDownloadFailsButASlowOneFinishes) {
  transferClient().setStallLimit(1s);
  setRetryPauses({});  // the stall limit alone
  Answer slow = build("1.0");
  slow.chunk = slow.body.size() / 3 + 1;
  slow.pause = 600ms;
  answer("moon", slow);
  json done = install("moon");
  EXPECT_FALSE(done.contains("error")) << done.dump();

  Answer stalled = build("2.0");
  stalled.chunk = 100;
  stalled.pause = 4s;
  answer("moon", stalled);
  shell.clear();
  auto began = std::chrono::steady_clock::now();
  json last = install("moon");
  EXPECT_EQ(last.value("error", ""), kDownloadBroke);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
  EXPECT_EQ(app->Installed().at("moon").version, "1.0");
  transferClient().setStallLimit(kTransferStallLimit);
}

// Waits for the game's verify job to end and gives its last event.
json verifyGame(App& app, EventShell& shell, const std::string& id) {
  shell.clear();
  auto started = app.VerifyGame(id);
  EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message);
  json last = shell.waitFinished(id);
  EXPECT_TRUE(waitKeyFree(app.jobs(), id));
  return last;
}

TEST_F(InstallTest, VerifyReportsDamagedMissingAndChangedFilesAndRepairKeepsTheGamesOwn) {
  Answer a;
  a.body =
      archive(temp.path(),
              {file("bin/game", "#!/bin/sh\necho 1.0\n", 0755), file("data/level.pak", "level one"),
               file("data/music.ogg", "la la la"), file("data/intro.txt", "hello")});
  a.headers = {{"X-Version", "1.0"}, {"X-Entry", "bin/game"}, {"X-Sha256", sha256(a.body)}};
  answer("star-fox", a);
  shell.clear();
  ASSERT_FALSE(install("star-fox").contains("error"));

  // The list beside the game, made while unpacking.
  auto list = json::parse(slurp(games() / "star-fox.files.json"))["files"];
  ASSERT_EQ(list.size(), 4u);
  for (const auto& item : list) {
    std::string body = slurp(games() / "star-fox" / item["path"].get<std::string>());
    EXPECT_EQ(item["size"], int64_t(body.size()));
    EXPECT_EQ(item["sha256"], sha256(body));
  }
  json clean = verifyGame(*app, shell, "star-fox");
  EXPECT_EQ(clean["kind"], "verify");
  EXPECT_FALSE(clean.contains("error")) << clean;

  // The game's own files, and three kinds of harm to the build's.
  fs::create_directories(games() / "star-fox/saves");
  spit(games() / "star-fox/saves/slot1", "my save");
  spit(games() / "star-fox/settings.ini", "volume=3");
  spit(games() / "star-fox/data/level.pak", "level 0ne");  // same size, other bytes
  fs::remove(games() / "star-fox/data/music.ogg");
  spit(games() / "star-fox/data/intro.txt", "hello there");
  json harmed = verifyGame(*app, shell, "star-fox");
  std::string error = harmed.value("error", "");
  EXPECT_NE(error.find("3 ไฟล์"), std::string::npos) << error;
  EXPECT_NE(error.find("หายไป: data/music.ogg"), std::string::npos) << error;
  EXPECT_NE(error.find("ขนาดไม่ตรง: data/intro.txt"), std::string::npos) << error;
  EXPECT_NE(error.find("เนื้อไฟล์เสียหาย: data/level.pak"), std::string::npos) << error;
  EXPECT_EQ(error.find("slot1"), std::string::npos) << error;
  EXPECT_EQ(error.find("settings"), std::string::npos) << error;

  // Repair is the install of the current build: the build's files come back, the game's stay.
  shell.clear();
  ASSERT_FALSE(install("star-fox").contains("error"));
  EXPECT_EQ(slurp(games() / "star-fox/data/level.pak"), "level one");
  EXPECT_EQ(slurp(games() / "star-fox/data/music.ogg"), "la la la");
  EXPECT_EQ(slurp(games() / "star-fox/saves/slot1"), "my save");
  EXPECT_EQ(slurp(games() / "star-fox/settings.ini"), "volume=3");
  EXPECT_FALSE(verifyGame(*app, shell, "star-fox").contains("error"));

  // A game installed before lists were kept can't be checked: it says so, in Thai.
  fs::remove(games() / "star-fox.files.json");
  EXPECT_NE(verifyGame(*app, shell, "star-fox").value("error", "").find("ไม่มีรายการไฟล์"),
            std::string::npos);
  // Uninstalling takes the list along.
  shell.clear();
  ASSERT_FALSE(install("star-fox").contains("error"));
  ASSERT_TRUE(app->Uninstall("star-fox").has_value());
  EXPECT_FALSE(fs::exists(games() / "star-fox.files.json"));
}

// Without a list to trust (lost to a kill, never written, or damaged), repair can't tell the
// game's own files from the old build's: it keeps every file the new build doesn't bring.
TEST_F(InstallTest, RepairWithoutATrustworthyFileListKeepsTheGamesOwnFiles) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> harm;
  } cases[] = {
      {"missing", [](const fs::path& list) { fs::remove(list); }},
      {"cut in half",
       [](const fs::path& list) {
         std::string text = slurp(list);
         spit(list, text.substr(0, text.size() / 2));
       }},
      {"empty", [](const fs::path& list) { spit(list, ""); }},
      {"of another shape", [](const fs::path& list) { spit(list, R"({"files":[{"size":1}]})"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer("star-fox", build("1.0"));
    ASSERT_FALSE(install("star-fox").contains("error"));
    spit(games() / "star-fox/saves/slot1.sav", "my save");
    c.harm(games() / "star-fox.files.json");

    answer("star-fox", build("1.0"));
    json repaired = install("star-fox");
    EXPECT_FALSE(repaired.contains("error")) << repaired;
    EXPECT_EQ(slurp(games() / "star-fox/saves/slot1.sav"), "my save");
    EXPECT_EQ(slurp(games() / "star-fox/bin/game"), "#!/bin/sh\necho 1.0\n");
    // The repair wrote a new list, which doesn't name the save: the next update keeps it too.
    EXPECT_FALSE(verifyGame(*app, shell, "star-fox").contains("error"));
    answer("star-fox", build("2.0"));
    ASSERT_FALSE(install("star-fox").contains("error"));
    EXPECT_EQ(slurp(games() / "star-fox/saves/slot1.sav"), "my save");
    EXPECT_FALSE(fs::exists(games() / "star-fox/data/only-in-1.0"));
    ASSERT_TRUE(app->Uninstall("star-fox").has_value());
  }
}

// Temporary files of a durable write that a kill cut short are swept at the next start,
// beside the folders and downloads such a kill leaves.
TEST_F(InstallTest, StartUpSweepsTheTemporaryFilesOfCutWrites) {
  answer("moon", build("1.0"));
  ASSERT_FALSE(install("moon").contains("error"));
  const std::vector<fs::path> leftovers = {
      app->dir / "tmp/moon.part.json.tmp", games() / "moon.swap.tmp",
      games() / "moon.files.json.tmp", games() / "gone.files.json.tmp"};
  for (const auto& path : leftovers) spit(path, "{\"half");
  StateFile state(app->stateFile().path());
  StoreClient store(server.url(), nullptr);
  Games(app->dir, state, store, app->jobs()).recover();
  for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_EQ(slurp(games() / "moon/bin/game"), "#!/bin/sh\necho 1.0\n");
  EXPECT_TRUE(fs::exists(games() / "moon.files.json"));
  EXPECT_FALSE(verifyGame(*app, shell, "moon").contains("error"));
}

// A folder of the game (or the game's folder itself) replaced after install by a link to an
// intact copy elsewhere: verify reads nothing through the link and reports what it hides.
TEST_F(InstallTest, VerifyReportsLinksPlantedInTheGameAndReadsNothingThroughThem) {
  answer("moon", build("1.0"));
  ASSERT_FALSE(install("moon").contains("error"));
  const fs::path outside = temp.path() / "outside";
  struct Case {
    const char* what;
    fs::path replaced;  // made a link to a copy of itself outside the game
    const char* reported;
  } cases[] = {
      {"a folder", games() / "moon/data", "data/only-in-1.0"},
      {"the game's folder", games() / "moon", "bin/game"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(outside);
    fs::copy(c.replaced, outside, fs::copy_options::recursive);
    fs::remove_all(c.replaced);
    fs::create_directory_symlink(outside, c.replaced);
    std::string error = verifyGame(*app, shell, "moon").value("error", "");
    EXPECT_NE(error.find(c.reported), std::string::npos) << error;
    fs::remove(c.replaced);
    fs::copy(outside, c.replaced, fs::copy_options::recursive);
    EXPECT_FALSE(verifyGame(*app, shell, "moon").contains("error"));
  }
}

// Explorer's compressed folders on Thai Windows write names in code page 874 without the UTF-8
// flag, and some Windows tools "\" between folders: the game installs under the names the
// upload checks read, its file list holds them, and verify finds every file.
TEST_F(InstallTest, NamesWindowsToolsWriteInstallAndVerifyClean) {
  Answer a;
  a.body = archive(temp.path(), {file("bin\\game", "#!/bin/sh\necho 1.0\n", 0755),
                                 dosFile("data/\xb4\xe8\xd2\xb9"
                                         "1.dat",
                                         "stage one", false)});
  a.headers = {{"X-Version", "1.0"}, {"X-Entry", "bin/game"}, {"X-Sha256", sha256(a.body)}};
  answer("thai-maps", a);
  shell.clear();
  json installed = install("thai-maps");
  ASSERT_FALSE(installed.contains("error")) << installed;
  EXPECT_EQ(slurp(games() / "thai-maps" / pathFromUtf8("data/ด่าน1.dat")), "stage one");
  json list = json::parse(slurp(games() / "thai-maps.files.json"));
  std::set<std::string> listed;
  for (const auto& item : list["files"]) listed.insert(item["path"].get<std::string>());
  EXPECT_EQ(listed, (std::set<std::string>{"bin/game", "data/ด่าน1.dat"}));
  json verified = verifyGame(*app, shell, "thai-maps");
  EXPECT_FALSE(verified.contains("error")) << verified;
}

TEST_F(InstallTest, NewInstallsGoToTheChosenFolderAndInstalledGamesStayWhereTheyAre) {
  answer("stays", build("1.0"));
  install("stays");
  fs::path chosen = temp.path() / "ไดรฟ์ E" / "Games";
  ASSERT_TRUE(app->SetGamesFolder(utf8FromPath(chosen)).has_value());

  answer("goes", build("1.0"));
  json done = install("goes");
  EXPECT_FALSE(done.contains("error")) << done;
  EXPECT_EQ(slurp(chosen / "goes/bin/game"), "#!/bin/sh\necho 1.0\n");
  EXPECT_FALSE(fs::exists(games() / "goes"));
  EXPECT_EQ(app->Installed().at("goes").folder, utf8FromPath(chosen));
  EXPECT_EQ(json(app->Installed())["goes"]["folder"], utf8FromPath(chosen));
  ASSERT_TRUE(app->Play("goes").has_value());
  // Its file list stays with the others: the check finds the game where it is.
  shell.clear();
  auto checked = app->VerifyGame("goes");
  ASSERT_TRUE(checked.has_value());
  EXPECT_FALSE(shell.waitFinished("goes").contains("error"));
  EXPECT_TRUE(waitKeyFree(app->jobs(), "goes"));

  // An update of the game installed before the change stays in the default folder; an update
  // of the new one stays in the chosen folder, even after the setting moves on.
  ASSERT_TRUE(app->SetGamesFolder("").has_value());
  answer("stays", build("2.0"));
  answer("goes", build("2.0"));
  install("stays");
  install("goes");
  EXPECT_EQ(slurp(games() / "stays/bin/game"), "#!/bin/sh\necho 2.0\n");
  EXPECT_EQ(slurp(chosen / "goes/bin/game"), "#!/bin/sh\necho 2.0\n");
  EXPECT_FALSE(fs::exists(games() / "goes"));
  EXPECT_FALSE(fs::exists(chosen / "stays"));

  // The room is weighed on the drive the game goes to.
  std::vector<fs::path> asked;
  spaceHook = [&](const fs::path& where) -> Result<uint64_t> {
    asked.push_back(where);
    return uint64_t{1} << 40;
  };
  answer("goes", build("3.0"));
  install("goes");
  ASSERT_FALSE(asked.empty());
  for (const auto& where : asked) EXPECT_EQ(where, chosen);
  ASSERT_TRUE(app->Uninstall("goes").has_value());
  EXPECT_FALSE(fs::exists(chosen / "goes"));
}

TEST_F(InstallTest, AKillAtEveryStepOfAMoveLeavesOnePlayableCopyAndARecordPointingAtIt) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "its children start threads after a fork, which ThreadSanitizer can't follow";
#endif
  fs::path stateFile = app->stateFile().path();
  StoreClient store(server.url(), nullptr);
  Jobs jobs;
  const fs::path second = temp.path() / "ไดรฟ์ที่สอง";
  fs::create_directories(second);
  answer("g1", build("1.0"));
  {
    StateFile state(stateFile);
    ASSERT_TRUE(Games(app->dir, state, store, jobs).installNow("g1"));
  }
  spit(games() / "g1/saves/slot1", "progress");  // the game's own file goes along

  // Where the game is now, as the record says, with the checks every stop must pass: the
  // record's copy is whole and plays, there is no other copy and nothing of the move is left.
  auto home = [&](StateFile& state) {
    auto record = state.game("g1");
    EXPECT_TRUE(record);
    return !record || record->folder.empty() ? games() : pathFromUtf8(record->folder);
  };
  auto checkOneCopy = [&](const std::string& when) -> fs::path {
    SCOPED_TRACE(when);
    StateFile state(stateFile);  // the next start
    Games(app->dir, state, store, jobs).recover();
    fs::path at = home(state);
    fs::path other = at == games() ? second : games();
    EXPECT_EQ(slurp(at / "g1/bin/game"), "#!/bin/sh\necho 1.0\n");
    EXPECT_EQ(slurp(at / "g1/saves/slot1"), "progress");
    EXPECT_FALSE(fs::exists(other / "g1"));
    for (const fs::path& leftover :
         {second / "g1.new", games() / "g1.new", games() / "g1.move", games() / "g1.move.tmp"})
      EXPECT_FALSE(fs::exists(leftover)) << leftover;
    auto checked = Games(app->dir, state, store, jobs).verifyNow("g1");
    EXPECT_TRUE(checked) << checked.error().message;
    if (checked) {
      EXPECT_TRUE(checked->missing.empty() && checked->changed.empty() && checked->damaged.empty())
          << describeDamage(*checked);
    }
    return at;
  };

  bool finished = false;
  for (int point = 0; !finished && point < 40; point++) {
    fs::path to;
    {
      StateFile state(stateFile);
      to = home(state) == games() ? second : games();
    }
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int steps = 0;
      auto killAt = [&] {
        if (steps++ == point) ::_exit(0);
      };
      platform::FolderOperations folders{.move =
                                             [&](const fs::path& from, const fs::path& target) {
                                               killAt();
                                               auto moved = platform::moveFolder(from, target);
                                               killAt();
                                               return moved;
                                             },
                                         .remove =
                                             [&](const fs::path& folder) {
                                               killAt();
                                               auto removed = platform::removeFolder(folder);
                                               killAt();
                                               return removed;
                                             },
                                         .freeSpace =
                                             [&](const fs::path& where) {
                                               killAt();
                                               return platform::availableSpace(where);
                                             }};
      StateFile state(stateFile);
      Jobs silent;
      auto done = Games(app->dir, state, store, silent, folders).moveNow("g1", to);
      ::_exit(done ? 3 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 4) << "the move failed";
    finished = WEXITSTATUS(status) == 3;
    fs::path at = checkOneCopy("killed at step " + std::to_string(point));
    if (finished) EXPECT_EQ(at, to);
  }
  EXPECT_TRUE(finished);

  // A kill in the middle of copying a big file.
  {
    StateFile state(stateFile);
    if (home(state) != games())
      ASSERT_TRUE(Games(app->dir, state, store, jobs).moveNow("g1", games()));
  }
  spit(games() / "g1/saves/big", std::string(64 * 1024 * 1024, 'b'));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    StateFile state(stateFile);
    Jobs silent;
    auto done = Games(app->dir, state, store, silent).moveNow("g1", second);
    ::_exit(done ? 3 : 4);
  }
  auto deadline = std::chrono::steady_clock::now() + 30s;
  std::error_code ec;
  while (std::chrono::steady_clock::now() < deadline &&
         fs::file_size(second / "g1.new/saves/big", ec) == 0)
    std::this_thread::sleep_for(1ms);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(checkOneCopy("killed while copying"), games());
}

TEST_F(InstallTest, AMoveIsRefusedWithAReasonAndLeavesTheGameWhereItIs) {
  answer("g1", build("1.0"));
  install("g1");
  fs::path second = temp.path() / "second";
  fs::create_directories(second);
  answer("taken", build("1.0"));
  install("taken");
  shell.clear();
  ASSERT_TRUE(app->MoveGame("taken", utf8FromPath(second)).has_value());
  EXPECT_FALSE(shell.waitFinished("taken").contains("error"));
  ASSERT_TRUE(waitKeyFree(app->jobs(), "taken"));
  fs::create_directories(second / "g1");  // a folder of that name is there already

  struct Case {
    std::string name, id, folder, error;
  };
  std::vector<Case> refused{
      {"bad id", "G1", utf8FromPath(second), "bad game id"},
      {"not installed", "absent", utf8FromPath(second), "ยังไม่ได้ติดตั้งเกมนี้"},
      {"same folder", "g1", utf8FromPath(games()), "เกมนี้อยู่ในโฟลเดอร์นี้แล้ว"},
      {"not writable", "g1", "/proc", "โฟลเดอร์นี้เขียนไม่ได้ เลือกโฟลเดอร์อื่น"},
      {"busy", "g1", utf8FromPath(second), "กำลังโหลดเกมนี้อยู่"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    bool held = c.name == "busy" && app->jobs().begin("g1");
    auto moved = app->MoveGame(c.id, c.folder);
    if (held) app->jobs().end("g1");
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().message, c.error);
  }
  // Refused by the job itself: the name is taken there, or the drive has no room.
  for (auto [name, error] : {std::pair<std::string, std::string>{
                                 "taken", "ในโฟลเดอร์นั้นมีโฟลเดอร์ชื่อเดียวกับเกมนี้อยู่แล้ว เลือกโฟลเดอร์อื่น"},
                             {"no room", "ที่ว่างในไดรฟ์ปลายทางไม่พอ"}}) {
    SCOPED_TRACE(name);
    if (name == "no room") {
      fs::remove(second / "g1");
      spaceHook = [&](const fs::path& where) -> Result<uint64_t> {
        if (where == second)
          return uint64_t{64} * 1024 * 1024;  // room for a games folder, not for this game
        return platform::availableSpace(where);
      };
    }
    shell.clear();
    ASSERT_TRUE(app->MoveGame("g1", utf8FromPath(second)).has_value());
    json last = shell.waitFinished("g1");
    ASSERT_TRUE(waitKeyFree(app->jobs(), "g1"));
    EXPECT_TRUE(last.value("error", "").starts_with(error)) << last;
  }
  EXPECT_EQ(app->Installed().at("g1").folder, "");
  EXPECT_EQ(slurp(games() / "g1/bin/game"), "#!/bin/sh\necho 1.0\n");
  EXPECT_FALSE(fs::exists(second / "g1.new"));
  EXPECT_FALSE(fs::exists(games() / "g1.move"));
}

TEST_F(InstallTest, OwnFilesKeptAtUninstallComeBackAtTheNextInstall) {
  answer("g1", build("1.0"));
  install("g1");
  spit(games() / "g1/saves/slot1", "level 3");
  spit(games() / "g1/options.ini", "volume=4");
  spit(games() / "g1/data/only-in-2.0", "made by the game, then brought by a build");
  auto own = app->OwnFiles("g1").value();
  EXPECT_EQ(own["count"], 3);
  EXPECT_EQ(own["names"], json::parse(R"(["data/only-in-2.0","options.ini","saves/slot1"])"));
  EXPECT_EQ(own["bytes"], int64_t(7 + 8 + 41));
  EXPECT_EQ(app->OwnFiles("G1").error().message, "bad game id");
  EXPECT_EQ(app->OwnFiles("absent").error().message, "ยังไม่ได้ติดตั้งเกมนี้");

  struct Case {
    std::string id, error;
    bool busy = false;
  };
  for (const auto& c : std::vector<Case>{
           {"G1", "bad game id"}, {"absent", "ยังไม่ได้ติดตั้งเกมนี้"}, {"g1", "กำลังโหลดเกมนี้อยู่", true}}) {
    SCOPED_TRACE(c.id);
    bool held = c.busy && app->jobs().begin(c.id);
    auto refused = app->UninstallKeepingOwnFiles(c.id);
    if (held) app->jobs().end(c.id);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, c.error);
  }
  EXPECT_TRUE(fs::exists(games() / "g1/bin/game"));

  ASSERT_TRUE(app->UninstallKeepingOwnFiles("g1").has_value());
  EXPECT_FALSE(fs::exists(games() / "g1"));
  EXPECT_EQ(app->Installed().count("g1"), 0u);
  EXPECT_EQ(slurp(app->dir / "kept/g1/saves/slot1"), "level 3");
  EXPECT_FALSE(fs::exists(app->dir / "kept/g1/bin/game"));  // the build's own files don't stay

  // The next install (of a build that brings one of those names itself) brings them back;
  // the build's file wins over the kept one.
  answer("g1", build("2.0"));
  install("g1");
  EXPECT_EQ(slurp(games() / "g1/saves/slot1"), "level 3");
  EXPECT_EQ(slurp(games() / "g1/options.ini"), "volume=4");
  EXPECT_EQ(slurp(games() / "g1/data/only-in-2.0"), "2.0");
  EXPECT_FALSE(fs::exists(app->dir / "kept/g1"));

  // Without a file list nothing can be told apart: nothing is named and nothing kept.
  fs::remove(games() / "g1.files.json");
  EXPECT_EQ(app->OwnFiles("g1").value()["count"], 0);
  ASSERT_TRUE(app->UninstallKeepingOwnFiles("g1").has_value());
  EXPECT_FALSE(fs::exists(app->dir / "kept/g1"));
}

}  // namespace
}  // namespace zuvo
