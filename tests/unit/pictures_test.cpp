/*
 * Tests how pictures become data URLs of the form data:<type>;base64,<bytes>: the signature
 * sniffer's table, picking a file with App::PickImage, and fetching an order's slip with
 * App::SlipImage. PicturesTest makes an App in a temporary data folder and points its ctx at an
 * EventShell, whose queued answers are what the file dialog returns. SlipTest first starts a local
 * server and sets ZUVO_SERVER, and only then makes the App, because the App reads the store's
 * address when it is created.
 */
#include <unistd.h>

#include "base/base64.h"
#include "base/picture_type.h"
#include "core/app.h"
#include "games_support.h"

namespace zuvo {
namespace {

using namespace zuvo::testing;
using nlohmann::json;

// The 8-byte PNG signature followed by the first chunk's length and IHDR type; giving the length
// 16 explicitly keeps the embedded zero bytes.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);

TEST(SniffImageType, ThePatternTable) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::string type;
  };
  // A pattern matches only when all of its bytes are present, so two JPEG bytes give nothing.
  // Literals with the s suffix keep their zero bytes. HEIC is not in the table; its type comes
  // from the file extension, as the picking test shows.
  for (const auto& c : std::vector<Case>{
           {kPng, "image/png"},
           {"\xFF\xD8\xFF\xE0 JFIF", "image/jpeg"},
           {"GIF89a...", "image/gif"},
           {"GIF87a", "image/gif"},
           {"RIFF\x12\x34\x56\x78WEBPVP8 ", "image/webp"},  // the size bytes are masked out
           {"RIFF\x12\x34\x56\x78WAVEfmt ", ""},
           {"BM\x36\x00", "image/bmp"},
           {"\0\0\1\0\1\0"s, "image/x-icon"},
           {"\0\0\2\0"s, "image/x-icon"},
           {"\xFF\xD8", ""},  // too short for its pattern
           {"\0\0\0\x18"
            "ftypheic"s,
            ""},
           {"", ""},
       }) {
    EXPECT_EQ(sniffImageType(c.bytes), c.type) << c.bytes;
  }
}

class PicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = App::create(temp.path() / "data");
    // Dialogs opened by the App go through the shell, which returns whatever answer was queued.
    app->ctx = &shell;
  }
  // Picks the file through a dialog that answers with its path.
  Result<std::string> pick(const fs::path& path) {
    // The answer is queued before PickImage, so the dialog that PickImage opens returns this path
    // at once.
    shell.queueAnswer(path.string());
    return app->PickImage();
  }
  TempDir temp;
  EventShell shell;
  std::unique_ptr<App> app;
};

TEST_F(PicturesTest, PickImageTypesByContentElseByExtension) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string type;
  };
  // The sniffed content decides when it is recognised; otherwise the extension decides, regardless
  // of letter case. With no extension the type is just image/, including dir.d/file, where the
  // only dot is in the folder name.
  for (const auto& c : std::vector<Case>{
           {"slip.jpg", kPng + "rest", "image/png"},  // the content wins over the name
           {"IMG_0001.HEIC",
            std::string("\0\0\0\x18"
                        "ftypheic....",
                        16),
            "image/heic"},
           {"photo.WebP", "not a known picture", "image/webp"},
           {"no-extension", "??", "image/"},
           {"dir.d/file", "??", "image/"},
       }) {
    SCOPED_TRACE(c.name);
    fs::path path = temp.path() / "pictures" / c.name;
    spit(path, c.bytes);
    auto url = pick(path);
    ASSERT_TRUE(url.has_value()) << url.error().message;
    EXPECT_EQ(*url, "data:" + c.type + ";base64," + base64Encode(c.bytes));
  }
  // Every pick opens the same dialog; the first one records the Thai title and the single filter
  // of accepted extensions.
  auto dialogs = shell.dialogs();
  ASSERT_FALSE(dialogs.empty());
  EXPECT_EQ(dialogs[0].title, "เลือกรูป");
  ASSERT_EQ(dialogs[0].filters.size(), 1u);
  EXPECT_EQ(dialogs[0].filters[0].name, "รูปภาพ");
  EXPECT_EQ(dialogs[0].filters[0].pattern, "*.jpg;*.jpeg;*.png;*.webp;*.heic");
}

TEST_F(PicturesTest, PickImageCancelFailuresAndTheSizeLimit) {
  // Closing the dialog is not a failure.
  auto cancelled = app->PickImage();
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(*cancelled, "");

  // A queued failure comes back with its message unchanged.
  shell.queueAnswer(fail("dialog broke"));
  auto broken = app->PickImage();
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message, "dialog broke");

  EXPECT_FALSE(pick(temp.path() / "vanished.png").has_value());

  // Exactly 25 MiB is accepted, one byte more is refused.
  fs::path big = temp.path() / "big.png";
  spit(big, kPng);
  // 26,214,400 is 25 × 1,048,576; the file keeps its PNG signature, and zero bytes fill the rest.
  fs::resize_file(big, 26214400);
  auto accepted = pick(big);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_TRUE(accepted->starts_with("data:image/png;base64,iVBORw0KGgo"));
  // Base64 turns each started group of 3 bytes into 4 characters: 26,214,400 / 3 rounded up is
  // 8,738,134 groups, and times 4 that is 34,952,536.
  EXPECT_EQ(accepted->size(), std::string("data:image/png;base64,").size() + 34952536);
  fs::resize_file(big, 26214401);
  auto refused = pick(big);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "รูปใหญ่เกิน 25 MB");
}

class SlipTest : public PicturesTest {
 protected:
  void SetUp() override {
    // The order id selects the reply: 1 is a PNG with a parameter in its type, 2 is a 403 with a
    // JSON error, 3 is a 500 in plain text, and 4 is 5 MiB of bytes. The Authorization header of
    // the latest request is kept for checking.
    server.server.Get(R"(/api/orders/(\d+)/slip)", [this](const httplib::Request& request,
                                                          httplib::Response& response) {
      authorization = request.get_header_value("Authorization");
      std::string id = request.matches[1];
      if (id == "1") response.set_content(kPng, "image/png; x=1");
      if (id == "2") {
        response.status = 403;
        response.set_content(R"({"error":"ไม่ใช่ออเดอร์ของคุณ"})", "application/json");
      }
      if (id == "3") {
        response.status = 500;
        response.set_content("oops", "text/plain");
      }
      if (id == "4") response.set_content(std::string(5 << 20, 'x'), "image/jpeg");
    });
    server.start();
    ::setenv("ZUVO_SERVER", server.url().c_str(), 1);
    PicturesTest::SetUp();  // the App takes the store's address when it is made
  }
  // Removing the variable keeps Apps made by later tests from reaching this server.
  void TearDown() override { ::unsetenv("ZUVO_SERVER"); }
  TestServer server;
  std::string authorization;
};

TEST_F(SlipTest, SlipImage) {
  // With the token set, the request must carry it as Bearer tok.
  app->stateFile().setToken("tok");
  auto slip = app->SlipImage(1);
  ASSERT_TRUE(slip.has_value()) << slip.error().message;
  EXPECT_EQ(*slip, "data:image/png; x=1;base64," + base64Encode(kPng));  // type as sent
  EXPECT_EQ(authorization, "Bearer tok");

  auto other = app->SlipImage(2);
  ASSERT_FALSE(other.has_value());
  // The error member of a JSON error body becomes the message.
  EXPECT_EQ(other.error().message, "ไม่ใช่ออเดอร์ของคุณ");
  EXPECT_EQ(app->stateFile().token(), "tok");  // the token stays

  auto broken = app->SlipImage(3);
  ASSERT_FALSE(broken.has_value());
  // An error body that is not JSON gives a message that carries the status code.
  EXPECT_EQ(broken.error().message, "เซิร์ฟเวอร์ตอบผิดพลาด (500)");

  auto large = app->SlipImage(4);
  ASSERT_TRUE(large.has_value()) << large.error().message;
  // Only the first 4 MiB (4,194,304 bytes) of the 5 MiB body comes back, encoded.
  EXPECT_EQ(*large, "data:image/jpeg;base64," + base64Encode(std::string(4 << 20, 'x')));

  // Once the server has stopped, the connection fails, and that failure gives the slip's own
  // message.
  server.server.stop();
  auto down = app->SlipImage(1);
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().message, "โหลดรูปสลิปไม่ได้");
}

}  // namespace
}  // namespace zuvo
