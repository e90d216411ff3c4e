#include "shell/devshell/devshell.h"

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "assets/assets.h"
#include "base/files.h"
#include "base/log.h"
#include "shell/devshell/access.h"
#include "shell/devshell/page.h"
#include "shell/devshell/runtime.h"
#include "shell/runtime_shared.h"

namespace zuvo {

namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

// Calls block their HTTP worker for as long as the method runs (a Google sign-in waits up
// to five minutes) and each open page holds one more for its event stream, so the pool is
// far larger than any page will use at once.
constexpr size_t kWorkerThreads = 64;
// A quiet event stream sends a comment this often; a failed write is how a page that went
// away is noticed.
constexpr auto kStreamPing = std::chrono::seconds(10);
// Bodies carry slip pictures at most.
constexpr size_t kPayloadLimit = 64 * 1024 * 1024;

std::string dumpJson(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void answerJson(Response& response, const json& value) {
  response.set_content(dumpJson(value), "application/json");
}

void answerText(Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text, "text/plain; charset=utf-8");
}

// The JSON object of a request body, or a 400 answer.
std::optional<json> objectBody(const Request& request, Response& response) {
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    answerText(response, 400, "want a JSON object");
    return std::nullopt;
  }
  return body;
}

// Requests that a page of another local origin makes from the same browser carry the
// cookie too (cookies ignore ports); the browser marks them, so they are refused here.
bool crossOrigin(const Request& request) {
  if (!request.has_header("Sec-Fetch-Site")) return false;
  std::string site = request.get_header_value("Sec-Fetch-Site");
  return site != "same-origin" && site != "none";
}

// Whether `request` goes on to the routes; otherwise `response` holds its answer. Only this
// machine's browser, from the devshell's own pages, holding the secret: in the cookie, or in
// the X-Zuvo-Secret header. Opening the printed address trades the secret in the query for
// the cookie, then sends the page to "/" so the secret leaves the address bar.
bool admit(const Request& request, Response& response, const std::string& secret,
           const std::string& cookieName) {
  if (!devshell::isLoopback(request.remote_addr) || crossOrigin(request)) {
    answerText(response, 403, "forbidden");
    return false;
  }
  if (request.path == "/" && request.has_param("s")) {
    if (!devshell::sameSecret(request.get_param_value("s"), secret)) {
      answerText(response, 403, "forbidden");
      return false;
    }
    response.set_header("Set-Cookie",
                        cookieName + "=" + secret + "; Path=/; HttpOnly; SameSite=Strict");
    response.set_redirect("/", 303);
    return false;
  }
  bool allowed =
      request.has_header("X-Zuvo-Secret")
          ? devshell::sameSecret(request.get_header_value("X-Zuvo-Secret"), secret)
          : devshell::sameSecret(
                devshell::cookieValue(request.get_header_value("Cookie"), cookieName), secret);
  if (!allowed) answerText(response, 403, "forbidden");
  return allowed;
}

}  // namespace

Devshell::Devshell(const Registry& registry, std::string secret)
    : registry_(registry),
      secret_(std::move(secret)),
      server_(std::make_unique<httplib::Server>()) {}

Devshell::~Devshell() = default;

Result<std::unique_ptr<Devshell>> Devshell::open(const Registry& registry, int port) {
  if (port < 0 || port > 65535) return fail("bad port " + std::to_string(port));
  auto secret = devshell::makeSecret();
  if (!secret) return std::unexpected(secret.error());
  std::unique_ptr<Devshell> shell(new Devshell(registry, std::move(*secret)));

  httplib::Server& server = *shell->server_;
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  server.set_payload_max_length(kPayloadLimit);
  server.set_keep_alive_timeout(2);
  server.set_default_headers(
      {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
  // The library's default adds SO_REUSEPORT, with which a second devshell binds a port that
  // the first one listens on; SO_REUSEADDR alone only allows ports that are closing.
  server.set_socket_options([](socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
    if (port < 0) return fail("listen on 127.0.0.1: no free port");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    return fail("listen on 127.0.0.1:" + std::to_string(port) + ": port not available");
  }
  shell->port_ = port;
  // Cookies are shared by every port of a host; the port in the name keeps two devshells
  // in one browser apart.
  shell->cookieName_ = "zuvo_secret_" + std::to_string(port);
  shell->route();
  return shell;
}

std::string Devshell::address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?s=" + secret_;
}

Status Devshell::run() {
  if (quitting_) return {};
  if (!server_->listen_after_bind() && !quitting_) return fail("devshell server stopped");
  return {};
}

void Devshell::route() {
  httplib::Server& server = *server_;

  server.set_pre_routing_handler([this](const Request& request, Response& response) {
    return admit(request, response, secret_, cookieName_)
               ? httplib::Server::HandlerResponse::Unhandled
               : httplib::Server::HandlerResponse::Handled;
  });

  auto serveDocument = [](const Request&, Response& response) {
    const Asset* index = findAsset("index.html");
    if (!index) return answerText(response, 404, "index.html is not embedded");
    response.set_content(devshell::withRuntime(index->bytes),
                         std::string(assetMimeType("index.html")));
  };
  server.Get("/", serveDocument);
  server.Get("/index.html", serveDocument);

  server.Get(std::string(devshell::kRuntimePath), [](const Request&, Response& response) {
    static const std::string script =
        std::string(shared::runtimeScript()) + '\n' + std::string(devshell::runtimeScript());
    response.set_content(script, "text/javascript; charset=utf-8");
  });

  server.Post("/__zuvo/call", [this](const Request& request, Response& response) {
    auto body = objectBody(request, response);
    if (!body) return;
    json args = body->contains("args") ? (*body)["args"] : json::array();
    if (!(*body)["method"].is_string() || !args.is_array()) {
      return answerText(response, 400, "want {\"method\": name, \"args\": [...]}");
    }
    auto result = dispatch(registry_, (*body)["method"].get<std::string>(), args);
    if (result) {
      answerJson(response, {{"result", *result}});
    } else {
      answerJson(response, {{"error", result.error().message}});
    }
  });

  server.Get("/__zuvo/events", [this](const Request&, Response& response) {
    std::shared_ptr<devshell::Subscription> subscription = events_.subscribe();
    response.set_header("X-Accel-Buffering", "no");
    response.set_chunked_content_provider(
        "text/event-stream", [subscription](size_t offset, httplib::DataSink& sink) {
          // The first write sends the headers at once, so the page's EventSource opens
          // before any event exists.
          std::optional<std::string> message = offset == 0
                                                   ? std::optional<std::string>(": open\n\n")
                                                   : subscription->next(kStreamPing);
          if (!message) {
            sink.done();
            return true;
          }
          if (message->empty()) *message = ": ping\n\n";
          return sink.write(message->data(), message->size());
        });
  });

  server.Post("/test/dialogs", [this](const Request& request, Response& response) {
    auto body = objectBody(request, response);
    if (!body) return;
    auto answers = devshell::parseDialogAnswers(*body);
    if (!answers) return answerText(response, 400, answers.error().message);
    controls_.queueDialogs(*answers);
    answerJson(response, {{"queued", answers->size()}});
  });

  server.Get("/test/opened", [this](const Request&, Response& response) {
    answerJson(response, {{"urls", controls_.opened()}});
  });

  server.Get("/test/raises", [this](const Request&, Response& response) {
    answerJson(response, {{"count", controls_.raises()}});
  });

  server.Post("/test/emit", [this](const Request& request, Response& response) {
    auto body = objectBody(request, response);
    if (!body) return;
    if (!(*body)["name"].is_string())
      return answerText(response, 400, "want {\"name\", \"value\"}");
    json value = body->contains("value") ? (*body)["value"] : json(nullptr);
    size_t reached = events_.publish((*body)["name"].get<std::string>(), value);
    answerJson(response, {{"reached", reached}});
  });

  server.Post("/test/front", [this](const Request& request, Response& response) {
    auto body = objectBody(request, response);
    if (!body) return;
    if (!(*body)["front"].is_boolean()) return answerText(response, 400, "want {\"front\": bool}");
    controls_.setInFront((*body)["front"].get<bool>());
    answerJson(response, {{"front", controls_.inFront()}});
  });

  server.Get("/test/notices", [this](const Request&, Response& response) {
    answerJson(response, {{"notices", controls_.notices()}, {"progress", controls_.progress()}});
  });

  server.Post("/test/click", [this](const Request& request, Response& response) {
    auto body = objectBody(request, response);
    if (!body) return;
    if (!(*body)["index"].is_number_unsigned())
      return answerText(response, 400, "want {\"index\"}");
    if (!controls_.click((*body)["index"].get<size_t>()))
      return answerText(response, 404, "no such notice");
    answerJson(response, {{"clicked", true}});
  });

  server.Get(R"(/(.+))", [](const Request& request, Response& response) {
    std::string path = request.matches[1];
    const Asset* asset = findAsset(path);
    if (!asset) return answerText(response, 404, "not found");
    response.set_content(asset->bytes.data(), asset->bytes.size(),
                         std::string(assetMimeType(path)));
  });
}

void Devshell::emit(std::string_view name, const nlohmann::json& value) {
  events_.publish(name, value);
}

Result<std::string> Devshell::openFile(const OpenFileOptions&) {
  return controls_.nextDialog().value_or(std::string());
}

void Devshell::openBrowser(const std::string& url) {
  controls_.recordOpened(url);
}

bool Devshell::openFolder(const std::filesystem::path& folder) {
  controls_.recordOpened("folder:" + utf8FromPath(folder));
  return true;
}

void Devshell::unminimise() {}

void Devshell::show() {
  controls_.recordRaise();
}

void Devshell::setAlwaysOnTop(bool) {}

bool Devshell::inFront() {
  return controls_.inFront();
}

void Devshell::notify(const Notice& notice) {
  controls_.recordNotice(notice);
}

void Devshell::showProgress(std::optional<double> fraction) {
  controls_.recordProgress(fraction);
}

void Devshell::quit() {
  if (quitting_.exchange(true)) return;
  // Stopping waits for every worker: the calls that would wait long end first.
  if (quitHook_) quitHook_();
  events_.close();
  server_->stop();
}

}  // namespace zuvo
