/*
 * Runs work on the default main context as a one-shot idle source, whose destroy notify frees the
 * heap copy of the work.
 */
#include "shell/gtk/glib.h"

namespace zuvo::gtk {

void onWindowThread(std::function<void()> work) {
  auto* queued = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      queued, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace zuvo::gtk
