// Owners for GLib objects so that no code path has to remember an unref.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace vessa::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" return).
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GBytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// Connects a signal to a member-free callable with the exact C signature, so
// a handler with the wrong arguments fails to compile instead of crashing.
template <class Instance, class Return, class... Args>
gulong connect(Instance* instance, const char* signal, Return (*handler)(Instance*, Args...),
               gpointer data) {
  return g_signal_connect(instance, signal, G_CALLBACK(handler), data);
}

}  // namespace vessa::gtk
