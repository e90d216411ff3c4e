/*
 * Builds the server's HTML pages. htmlEscape replaces the five characters that carry markup
 * meaning with entities, and page text is passed through it before being placed into markup.
 * htmlPage wraps card markup in a fixed Thai document with an inline stylesheet, and brandMarkup
 * and messagePage build card contents for it. sendPage then sets the status, a
 * Content-Security-Policy that allows inline style and same-origin fonts and images but no
 * scripts, and headers that turn off caching, sniffing and referrers.
 */
#include "store/routes/html.h"

namespace zuvo::store {

// Escaping both quote kinds lets the output go inside either kind of quoted attribute, not only
// element text; for example, a"b becomes a&quot;b. Other bytes pass unchanged, so UTF-8 Thai text
// survives, and reserve only sets a lower bound for the growth.
std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

namespace {

// The @font-face URLs are served by the font route under /fonts/. unicode-range splits the Thai
// and Latin files, so a browser fetches only the ones whose characters the page uses. sendPage's
// font-src 'self' and style-src 'unsafe-inline' are what let this inline block and those fonts
// load.
constexpr std::string_view style = R"css(
@font-face{font-family:Mitr;font-weight:400;src:url(/fonts/mitr-thai-400-normal.woff2) format("woff2");unicode-range:U+0E01-0E5B,U+200C-200D,U+25CC}
@font-face{font-family:Mitr;font-weight:400;src:url(/fonts/mitr-latin-400-normal.woff2) format("woff2");unicode-range:U+0000-00FF,U+2000-206F,U+20AC}
@font-face{font-family:Mitr;font-weight:600;src:url(/fonts/mitr-thai-600-normal.woff2) format("woff2");unicode-range:U+0E01-0E5B,U+200C-200D,U+25CC}
@font-face{font-family:Mitr;font-weight:600;src:url(/fonts/mitr-latin-600-normal.woff2) format("woff2");unicode-range:U+0000-00FF,U+2000-206F,U+20AC}
@font-face{font-family:Mitr;font-weight:700;src:url(/fonts/mitr-thai-700-normal.woff2) format("woff2");unicode-range:U+0E01-0E5B,U+200C-200D,U+25CC}
@font-face{font-family:Mitr;font-weight:700;src:url(/fonts/mitr-latin-700-normal.woff2) format("woff2");unicode-range:U+0000-00FF,U+2000-206F,U+20AC}
:root{--text:#17283a;--muted:#6b7f92;--line:#dbe7ef;--line-strong:#c9d8e3;--bg:#f3f8fb;--panel:#fff;
--accent:#1497d4;--accent-edge:#0d76a8;--accent-soft:#e3f4fc;--accent-ink:#0d6c9a;--play:#3fcf6a;
--play-edge:#2a9d4e;--sun:#ffd84a;--bad:#d9473a;--ok:#178a46;
--shadow:0 1px 2px rgba(23,40,58,.05),0 4px 14px rgba(23,40,58,.06)}
*{box-sizing:border-box}
html,body{margin:0;min-height:100%}
body{background:var(--bg);color:var(--text);font:400 15px/1.55 Mitr,system-ui,sans-serif;
-webkit-font-smoothing:antialiased;display:flex;align-items:center;justify-content:center;
min-height:100vh;padding:24px}
.card{background:var(--panel);border:1px solid var(--line);border-radius:24px;box-shadow:var(--shadow);
padding:32px;width:100%;max-width:460px}
.brand{display:flex;align-items:center;gap:10px;font-weight:700;font-size:20px;margin-bottom:18px}
.mark{width:36px;height:36px;border-radius:11px;background:var(--accent);color:#fff;display:grid;
place-items:center;font-weight:700;box-shadow:0 3px 0 var(--accent-edge)}
h1{font-size:24px;font-weight:700;margin:0 0 6px;line-height:1.3}
p{margin:4px 0}.muted{color:var(--muted)}.small{font-size:13px}
label{display:block;font-weight:600;margin:14px 0 6px}
input{width:100%;font:inherit;color:inherit;padding:10px 12px;border:1px solid var(--line-strong);
border-radius:12px;background:#fff}
input:focus{outline:none;border-color:var(--accent);box-shadow:0 0 0 3px var(--accent-soft)}
.btn{display:inline-flex;align-items:center;justify-content:center;gap:8px;font:inherit;font-weight:600;
border:0;border-radius:14px;padding:12px 18px;cursor:pointer;text-decoration:none;
background:var(--accent);color:#fff;box-shadow:0 4px 0 var(--accent-edge)}
.btn.block{width:100%;margin-top:20px}.btn.play{background:var(--play);box-shadow:0 4px 0 var(--play-edge)}
.btn.off{background:var(--line);color:var(--muted);box-shadow:0 4px 0 var(--line-strong);cursor:default}
.notice{background:#fff6d6;color:#7a5b00;border-radius:12px;padding:10px 12px;margin-top:12px}
.error{background:#fdecea;color:var(--bad);border-radius:12px;padding:10px 12px;margin-top:12px}
.done{font-size:44px;width:72px;height:72px;border-radius:50%;background:var(--play);color:#fff;
display:grid;place-items:center;margin:0 auto 12px;box-shadow:0 4px 0 var(--play-edge)}
.center{text-align:center}
.downloads{display:grid;gap:14px;margin-top:20px}
.download{display:flex;align-items:center;justify-content:space-between;gap:12px;border:1px solid var(--line);
border-radius:16px;padding:14px 16px}
)css";

}  // namespace

// The title is escaped, but cardMarkup is inserted as it stands, so callers must escape any text
// inside it.
std::string htmlPage(std::string_view title, std::string_view cardMarkup) {
  std::string page =
      "<!doctype html><html lang=\"th\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>";
  page += htmlEscape(title);
  page += "</title><style>";
  page += style;
  page += "</style></head><body><main class=\"card\">";
  page += cardMarkup;
  page += "</main></body></html>";
  return page;
}

std::string brandMarkup(std::string_view storeName) {
  // The store name is escaped, so it is taken as plain text even when it contains markup
  // characters.
  return "<div class=\"brand\"><span class=\"mark\">Z</span>" + htmlEscape(storeName) + "</div>";
}

std::string messagePage(std::string_view storeName, std::string_view heading, std::string_view text,
                        bool success) {
  // heading serves both as the h1 and as the page title. Both heading and text are escaped, so
  // they take plain text, not markup.
  std::string card = brandMarkup(storeName);
  card += "<div class=\"center\">";
  if (success) card += "<div class=\"done\">✓</div>";
  card +=
      "<h1>" + htmlEscape(heading) + "</h1><p class=\"muted\">" + htmlEscape(text) + "</p></div>";
  return htmlPage(heading, card);
}

void sendPage(Response& response, int status, const std::string& page, FormTarget forms) {
  response.status = status;
  // A form's redirect is held to form-action too: the sign-in form's answer sends the browser
  // on to the launcher on this computer's loopback address.
  std::string formAction =
      forms == FormTarget::storeAndLauncher ? "'self' http://127.0.0.1:*" : "'self'";
  // default-src 'none' blocks scripts, connections and frames; frame-ancestors 'none' stops other
  // sites from embedding the page; base-uri 'none' stops a base tag from redirecting relative
  // links.
  response.setHeader("Content-Security-Policy",
                     "default-src 'none'; style-src 'unsafe-inline'; font-src 'self'; "
                     "img-src 'self'; form-action " +
                         formAction + "; frame-ancestors 'none'; base-uri 'none'");
  response.setHeader("X-Content-Type-Options", "nosniff");
  // With no-referrer, the page's URL is not sent on to the loopback launcher or to any other
  // target.
  response.setHeader("Referrer-Policy", "no-referrer");
  response.setHeader("Cache-Control", "no-store");
  response.setContent(page, "text/html; charset=utf-8");
}

}  // namespace zuvo::store
