#include "shell/gtk/shell.h"

#include <cctype>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "shell/gtk/glib.h"

namespace zuvo::gtk {

namespace {

// The desktop knows the launcher's notices by this name.
constexpr const char* kApplicationId = "io.zuvo.Launcher";

// "*.jpg" -> "*.[jJ][pP][gG]": file-type filters match names whatever their case.
std::string caselessPattern(std::string_view pattern) {
  std::string out;
  for (char c : pattern) {
    auto byte = static_cast<unsigned char>(c);
    if (std::isalpha(byte) && byte < 0x80) {
      out += '[';
      out += static_cast<char>(std::tolower(byte));
      out += static_cast<char>(std::toupper(byte));
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

void addFilter(GtkFileChooser* chooser, const FileFilter& filter) {
  GtkFileFilter* gtkFilter = gtk_file_filter_new();  // floating: the chooser takes it
  gtk_file_filter_set_name(gtkFilter, filter.name.c_str());
  std::string_view patterns = filter.pattern;
  while (!patterns.empty()) {
    size_t end = patterns.find(';');
    std::string pattern = trim(patterns.substr(0, end));
    if (!pattern.empty()) gtk_file_filter_add_pattern(gtkFilter, caselessPattern(pattern).c_str());
    patterns = end == std::string_view::npos ? std::string_view() : patterns.substr(end + 1);
  }
  gtk_file_chooser_add_filter(chooser, gtkFilter);
}

using Answer = std::promise<Result<std::string>>;

void onDialogResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
  std::string chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    OwnedText file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (file) chosen = file.get();
  }
  answer->set_value(chosen);
  g_object_unref(dialog);
}

}  // namespace

GtkShell::GtkShell(std::shared_ptr<Bridge> bridge) : bridge_(std::move(bridge)) {}

void GtkShell::attach(GtkWindow* window) {
  window_ = window;
  active_ = gtk_window_is_active(window);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(onActive), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(onWindowState), this);
}

gboolean GtkShell::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<GtkShell*>(self)->iconified_ =
      (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

void GtkShell::onActive(GObject* window, GParamSpec*, gpointer self) {
  static_cast<GtkShell*>(self)->active_ = gtk_window_is_active(GTK_WINDOW(window));
}

bool GtkShell::inFront() {
  return active_ && !iconified_ && !closed_;
}

GApplication* GtkShell::application() {
  if (applicationTried_) return application_.get();
  applicationTried_ = true;
  // The launcher keeps one copy running by its own lock; the application is here for the
  // desktop's notifications, and holds its name on the session bus so that the desktop can
  // reach the action a click activates.
  Owned<GApplication> app(g_application_new(kApplicationId, static_cast<GApplicationFlags>(0)));
  GSimpleAction* show = g_simple_action_new("show-game", G_VARIANT_TYPE_STRING);
  g_signal_connect(show, "activate", G_CALLBACK(onShowGame), this);
  g_action_map_add_action(G_ACTION_MAP(app.get()), G_ACTION(show));
  g_object_unref(show);
  GError* raw = nullptr;
  if (!g_application_register(app.get(), nullptr, &raw)) {
    OwnedError error(raw);
    logLine(std::string("notifications: ") + (error ? error->message : "no session bus"));
    return nullptr;
  }
  if (g_application_get_is_remote(app.get())) {  // another launcher of this person holds the name
    logLine("notifications: the desktop name is held by another launcher");
    return nullptr;
  }
  application_ = std::move(app);
  return application_.get();
}

void GtkShell::onShowGame(GSimpleAction*, GVariant* parameter, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  std::string tag = g_variant_get_string(parameter, nullptr);
  auto found = shell->clicks_.find(tag);
  if (found == shell->clicks_.end()) return;
  auto onClick = found->second;
  if (onClick) onClick();
}

void GtkShell::notify(const Notice& notice) {
  onWindowThread([this, notice] {
    if (!window_) return;
    GApplication* app = application();
    if (!app) return;
    clicks_[notice.tag] = notice.onClick;
    Owned<GNotification> note(g_notification_new(notice.title.c_str()));
    g_notification_set_body(note.get(), notice.body.c_str());
    g_notification_set_default_action_and_target(note.get(), "app.show-game", "s",
                                                 notice.tag.c_str());
    std::string id = "download-" + notice.tag;  // a newer notice of the game replaces it
    g_application_send_notification(app, id.c_str(), note.get());
  });
}

void GtkShell::detach() {
  window_ = nullptr;
  closed_ = true;
}

void GtkShell::emit(std::string_view name, const nlohmann::json& value) {
  bridge_->emit(name, value);
}

Result<std::string> GtkShell::openFile(const OpenFileOptions& options) {
  auto answer = std::make_unique<Answer>();
  std::future<Result<std::string>> chosen = answer->get_future();
  onWindowThread([this, options, answer = answer.release()] {
    if (!window_) {
      answer->set_value(fail("window closed"));
      delete answer;
      return;
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title.c_str(), window_, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_create_folders(chooser, FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const FileFilter& filter : options.filters) addFilter(chooser, filter);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(onDialogResponse), answer);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  // The App joins the calling thread when the window closes: never wait for an answer that
  // a closed window can't give.
  while (chosen.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (closed_) return fail("window closed");
  }
  return chosen.get();
}

bool GtkShell::openFolder(const std::filesystem::path& folder) {
  // A folder's own URI (GIO escapes it), handed to the file manager the desktop names.
  Owned<GFile> file(g_file_new_for_path(folder.c_str()));
  OwnedText uri(g_file_get_uri(file.get()));
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw)) return true;
  OwnedError error(raw);
  logLine(std::string("open folder: ") + (error ? error->message : "failed"));
  return false;
}

void GtkShell::openBrowser(const std::string& url) {
  // Only web addresses: anything else could name a local program or file to open.
  if (!url.starts_with("https://") && !url.starts_with("http://")) return;
  // GIO is safe to call from any thread; the caller is a worker, so a slow desktop
  // service never stalls the window.
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) return;
  OwnedError error(raw);
  logLine(std::string("open browser: ") + (error ? error->message : "failed"));
  // Desktops without a handler registered through GIO still open web pages with xdg-open.
  // The URL is one argument of its own, with no shell in between.
  std::string program = "xdg-open";
  std::vector<char*> argv{program.data(), const_cast<char*>(url.c_str()), nullptr};
  GError* spawnRaw = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     &spawnRaw)) {
    OwnedError spawnError(spawnRaw);
    logLine(std::string("open browser: xdg-open: ") +
            (spawnError ? spawnError->message : "failed"));
  }
}

void GtkShell::unminimise() {
  onWindowThread([this] {
    if (window_) gtk_window_deiconify(window_);
  });
}

void GtkShell::show() {
  onWindowThread([this] {
    if (!window_) return;
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
  });
}

void GtkShell::setAlwaysOnTop(bool onTop) {
  onWindowThread([this, onTop] {
    if (window_) gtk_window_set_keep_above(window_, onTop);
  });
}

void GtkShell::quit() {
  onWindowThread([this] {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  });
}

}  // namespace zuvo::gtk
