/*
 * Maps a requested address to its embedded file and content type; anything unmatched gets
 * PageAnswer's default 404 answer.
 */
#include "shell/webview2/pages.h"

#include "shell/webview2/address.h"
#include "shell/webview2/text.h"

namespace zuvo::webview {

PageAnswer answerPageRequest(std::string_view url) {
  std::string path = assetPathOf(url);
  const Asset* asset = path.empty() ? nullptr : findAsset(path);
  if (!asset) return {};
  return {200, L"OK", L"Content-Type: " + wide(assetMimeType(path)), asset};
}

}  // namespace zuvo::webview
