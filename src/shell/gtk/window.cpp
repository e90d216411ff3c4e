// The desktop window: one GTK window holding a WebKit web view that shows the embedded
// pages from the internal scheme, with the bridge, the single-instance lock and the
// start hook.

#include "shell/gtk/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/app.h"
#include "platform/single_instance.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/glib.h"
#include "shell/gtk/runtime.h"
#include "shell/gtk/scheme.h"
#include "shell/gtk/shell.h"
#include "shell/gtk/watcher.h"
#include "shell/runtime_shared.h"

namespace zuvo {

namespace {

namespace fs = std::filesystem;
using gtk::Owned;

constexpr const char* kInstanceId = "zuvo-launcher-6f1d2c";
constexpr const char* kTitle = "Zuvo";
constexpr int kWidth = 1180;
constexpr int kHeight = 760;
constexpr int kMinWidth = 900;
constexpr int kMinHeight = 600;
// #F3F8FB, shown before the pages paint.
constexpr GdkRGBA kBackground = {243 / 255.0, 248 / 255.0, 251 / 255.0, 1.0};
constexpr const char* kBackgroundCss = "window { background-color: #F3F8FB; }";

// Light always: the window never follows a dark desktop setting.
void preferLightTheme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  gchar* rawTheme = nullptr;
  g_object_get(settings, "gtk-theme-name", &rawTheme, nullptr);
  gtk::OwnedText theme(rawTheme);
  std::string name = theme ? theme.get() : "";
  for (std::string_view dark : {":dark", "-dark"}) {
    if (name.ends_with(dark)) {
      name.resize(name.size() - dark.size());
      g_object_set(settings, "gtk-theme-name", name.c_str(), nullptr);
    }
  }
}

// The web view's own data (cookies, cache, local storage) lives in the local data folder.
Owned<WebKitWebContext> makeContext(const fs::path& localDir) {
  fs::path webview = localDir / "webview";
  Owned<WebKitWebsiteDataManager> data(WEBKIT_WEBSITE_DATA_MANAGER(webkit_website_data_manager_new(
      "base-data-directory", webview.c_str(), "base-cache-directory", (webview / "cache").c_str(),
      nullptr)));
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(data.get()),
      (webview / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  Owned<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
  // One small local site: no need for a browser-sized memory cache.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  gtk::registerAppScheme(context.get());
  return context;
}

void injectRuntime(WebKitUserContentManager* content) {
  std::string source(shared::runtimeScript());
  source += '\n';
  source += gtk::runtimeScript();
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// The view stays on the pages' own origin: links elsewhere and new windows go nowhere,
// so a remote page can never reach the bridge.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view address = uri ? uri : "";
    if (!gtk::isAppAddress(address) && address != "about:blank") {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;  // the default: resources and our own pages load
}

// The last mouse press on the view, for starting a window move from a drag region.
struct Press {
  guint button = 0;
  gint rootX = 0;
  gint rootY = 0;
  guint32 time = 0;
};

gboolean rememberPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->type == GDK_BUTTON_PRESS) {
    *static_cast<Press*>(data) = {event->button, static_cast<gint>(event->x_root),
                                  static_cast<gint>(event->y_root), event->time};
  }
  return FALSE;  // the page still gets the press
}

// Starts moving the window when the primary button that pressed a drag region is still
// down (the page's message can arrive after a quick click has ended).
void beginMove(GtkWindow* window, const Press& press) {
  if (press.button != GDK_BUTTON_PRIMARY) return;
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdkWindow) return;
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdkWindow)));
  GdkModifierType state{};
  gdk_window_get_device_position(gdkWindow, pointer, nullptr, nullptr, &state);
  if (!(state & GDK_BUTTON1_MASK)) return;
  gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, press.rootX, press.rootY, press.time);
}

GtkWindow* makeWindow() {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, kTitle);
  gtk_window_set_default_size(window, kWidth, kHeight);
  GdkGeometry smallest{};
  smallest.min_width = kMinWidth;
  smallest.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &smallest, GDK_HINT_MIN_SIZE);
  Owned<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), kBackgroundCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return window;
}

WebKitWebView* makeView(WebKitWebContext* context, WebKitUserContentManager* content) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  webkit_web_view_set_background_color(view, &kBackground);
  // The pages are flat 2D drawing: painting them without GPU compositing keeps the web
  // process about 80 MB smaller and costs nothing they would notice. No WebGL either.
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
  return view;
}

// Everything the window's signal handlers reach; lives for the whole of runWindow.
struct Running {
  std::shared_ptr<gtk::Bridge> bridge;
  gtk::GtkShell* shell = nullptr;
  GtkWindow* window = nullptr;
  Press press;
};

void onDestroy(GtkWidget*, gpointer data) {
  auto* running = static_cast<Running*>(data);
  running->shell->detach();
  running->bridge->detach();
  running->window = nullptr;
  gtk_main_quit();
}

// A polite stop (SIGTERM, SIGINT, SIGHUP) closes the window like the person would, so
// the lock's socket is removed on the way out.
gboolean closeOnSignal(gpointer data) {
  auto* running = static_cast<Running*>(data);
  if (running->window) gtk_widget_destroy(GTK_WIDGET(running->window));
  return G_SOURCE_CONTINUE;
}

}  // namespace

Status runWindow(App& app, const Registry& registry, const std::vector<std::string>& args,
                 std::shared_ptr<gtk::WindowWatcher> watcher) {
  auto instance = platform::SingleInstance::claim(kInstanceId, args);
  if (!instance) return std::unexpected(wrap("single instance", instance.error()));
  if (!*instance) return {};  // the running copy has the arguments and comes forward

  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open display");
  preferLightTheme();

  gtk::Bridge::CallNote note;
  if (watcher) note = [watcher](std::string_view line) { watcher->note(line); };

  Running running;
  running.bridge =
      std::make_shared<gtk::Bridge>(registry, std::move(note), [&app](std::function<void()> work) {
        return app.calls().start([work = std::move(work)](std::stop_token) { work(); });
      });
  // Never deleted: the App keeps it as its shell handle until the App goes, after its
  // threads are joined. After the window closes its operations do nothing.
  running.shell = new gtk::GtkShell(running.bridge);

  Owned<WebKitWebContext> context = makeContext(app.localDir);
  Owned<WebKitUserContentManager> content(webkit_user_content_manager_new());
  injectRuntime(content.get());

  running.window = makeWindow();
  WebKitWebView* view = makeView(context.get(), content.get());
  gtk_container_add(GTK_CONTAINER(running.window), GTK_WIDGET(view));
  g_signal_connect(view, "button-press-event", G_CALLBACK(rememberPress), &running.press);
  running.bridge->attach(content.get(), view, [&running] {
    if (running.window) beginMove(running.window, running.press);
  });
  running.shell->attach(running.window);
  g_signal_connect(running.window, "destroy", G_CALLBACK(onDestroy), &running);
  guint signalSources[] = {g_unix_signal_add(SIGTERM, closeOnSignal, &running),
                           g_unix_signal_add(SIGINT, closeOnSignal, &running),
                           g_unix_signal_add(SIGHUP, closeOnSignal, &running)};
  if (watcher) watcher->watch(view, *running.shell);

  (*instance)->listen(
      [&app](const std::vector<std::string>& secondArgs, const std::string& workingDir) {
        app.onSecondInstance(secondArgs, workingDir);
      });

  webkit_web_view_load_uri(view, gtk::kStartPage);
  gtk_widget_show_all(GTK_WIDGET(running.window));

  // The start hook runs beside the loading pages, never on the window's thread.
  std::thread starting([&app, shell = running.shell] { app.startup(*shell); });
  gtk_main();
  for (guint source : signalSources) g_source_remove(source);
  starting.join();
  return {};
}

}  // namespace zuvo
