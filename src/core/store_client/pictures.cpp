// Pictures across the bridge as data URLs: one chosen on this computer, one order's slip.

#include "core/store_client/pictures.h"

#include <optional>

#include "base/base64.h"
#include "base/files.h"
#include "base/picture_type.h"
#include "base/text.h"
#include "core/shell.h"
#include "core/store_client/http.h"
#include "platform/system/files.h"

namespace zuvo {

namespace {

constexpr int64_t kPictureLimit = 26214400;  // 25 MiB; exactly this much is accepted
constexpr size_t kSlipLimit = 4194304;       // 4 MiB; the rest is dropped
constexpr size_t kSniffLength = 512;
constexpr const char* kPictureTooLarge = "รูปใหญ่เกิน 25 MB";
constexpr const char* kSlipUnavailable = "โหลดรูปสลิปไม่ได้";

std::string dataURL(const std::string& type, std::string_view bytes) {
  return "data:" + type + ";base64," + base64Encode(bytes);
}

// The last path element's extension without its dot, in lower case ("" when none).
std::string extensionOf(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return asciiLower(path.substr(dot + 1));
}

}  // namespace

Result<std::string> pickImage(Shell* shell) {
  if (!shell) return fail("no window for the file dialog");
  OpenFileOptions options;
  options.title = "เลือกรูป";
  options.filters = {{"รูปภาพ", "*.jpg;*.jpeg;*.png;*.webp;*.heic"}};
  auto chosen = shell->openFile(options);
  if (!chosen) return chosen;
  if (chosen->empty()) return std::string();

  auto info = platform::pathInfo(pathFromUtf8(*chosen), platform::Follow::yes);
  if (!info) return fail(info.error());
  if (info->size > static_cast<uint64_t>(kPictureLimit)) return fail(kPictureTooLarge);
  auto bytes = readFile(pathFromUtf8(*chosen));
  if (!bytes) return bytes;

  std::string type = sniffImageType(std::string_view(*bytes).substr(0, kSniffLength));
  if (type.empty()) type = "image/" + extensionOf(*chosen);
  return dataURL(type, *bytes);
}

Result<std::string> slipImage(const StoreClient& store, int64_t orderId) {
  HttpRequest request;
  request.url = store.server() + "/api/orders/" + std::to_string(orderId) + "/slip";
  store.authorize(request);

  std::optional<HttpAnswer> head;
  std::string body;
  bool full = false;
  HttpStream handlers{
      .onHead = [&](const HttpAnswer& answer) -> Status {
        head = answer;
        return {};
      },
      .onData = [&](std::string_view chunk) -> Status {
        size_t room = kSlipLimit - body.size();
        body.append(chunk.substr(0, room));
        if (chunk.size() < room) return {};
        full = true;
        return fail("slip limit");  // enough: stop reading, not a failure
      },
  };
  auto sent = apiClient().stream(request, handlers);
  if (!sent && !full) {
    if (!head) return fail(kSlipUnavailable);
    return std::unexpected(sent.error());  // the answer broke off while being read
  }
  if (head->status >= 400) return std::unexpected(decodeError(head->status, body));
  return dataURL(head->header("Content-Type"), body);
}

}  // namespace zuvo
