#include "shell/gtk/scheme.h"

#include <string>

#include "assets/assets.h"
#include "shell/gtk/glib.h"

namespace zuvo::gtk {

namespace {

constexpr const char* kScheme = "zuvo";
constexpr std::string_view kAppOrigin = "zuvo://app";

void finishNotFound(WebKitURISchemeRequest* request) {
  OwnedError error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// "zuvo://app/js/app.js?x#y" -> "js/app.js"; "zuvo://app/" -> "index.html". Empty when the
// address is not of the pages' origin or does not decode.
std::string assetPath(std::string_view uri) {
  if (!isAppAddress(uri)) return {};
  std::string_view rest = uri.substr(kAppOrigin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) return "index.html";
  // Names are looked up in the embedded table, never on disk; decoding only lets a
  // "%20" find its file. An encoded "/" is refused.
  OwnedText decoded(g_uri_unescape_segment(rest.data(), rest.data() + rest.size(), "/"));
  return decoded ? std::string(decoded.get()) : std::string();
}

void serveAsset(WebKitURISchemeRequest* request, gpointer) {
  std::string path = assetPath(webkit_uri_scheme_request_get_uri(request));
  const Asset* asset = path.empty() ? nullptr : findAsset(path);
  if (!asset) {
    finishNotFound(request);
    return;
  }
  // The bytes live in the program for its whole life: no copy, nothing to free.
  Owned<GInputStream> stream(g_memory_input_stream_new_from_data(
      asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr));
  Owned<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->bytes.size())));
  std::string mime(assetMimeType(path));
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

bool isAppAddress(std::string_view uri) {
  return uri.starts_with(kAppOrigin) &&
         (uri.size() == kAppOrigin.size() || uri[kAppOrigin.size()] == '/');
}

void registerAppScheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, serveAsset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace zuvo::gtk
