#pragma once
// Owners for GLib handles, and the hop onto the window's thread.

#include <glib-object.h>

#include <functional>
#include <memory>

namespace zuvo::gtk {

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
// Holds one reference to a GObject.
template <class T>
using Owned = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using OwnedError = std::unique_ptr<GError, ErrorFree>;

struct CharFree {
  void operator()(gchar* text) const { g_free(text); }
};
using OwnedText = std::unique_ptr<gchar, CharFree>;

// Queues `work` to run on the window's thread (the default main context). Always queued,
// even from that thread, so it never runs GTK code on a thread that merely found the
// context free. Work queued after the window has closed never runs.
void onWindowThread(std::function<void()> work);

}  // namespace zuvo::gtk
