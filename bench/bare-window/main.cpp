// The start-up benchmark's baseline (bench/startup): the least a window like the launcher's
// can do. One GTK window of the launcher's size with one web view, compositing and WebGL off
// as the launcher sets them, whose one-line page posts a message to the native side at load.
// When the message arrives it appends "<unix ms> message" to the file named by its one
// argument, then idles until it is told to stop (SIGTERM).

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

namespace {

const char* reportPath = nullptr;

void onMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  if (FILE* report = std::fopen(reportPath, "a")) {
    std::fprintf(report, "%lld message\n", static_cast<long long>(ms));
    std::fclose(report);
  }
}

gboolean quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench-bare-window REPORT\n");
    return 2;
  }
  reportPath = argv[1];
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(window, 1180, 760);  // the launcher's size

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bare", G_CALLBACK(onMessage), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bare");
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGTERM, quit, nullptr);

  webkit_web_view_load_html(view, "<script>webkit.messageHandlers.bare.postMessage(1)</script>",
                            "about:blank");
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_main();
  return 0;
}
