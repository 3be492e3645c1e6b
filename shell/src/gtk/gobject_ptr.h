// Owners for GLib objects so that no code path has to remember an unref.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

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

// A shared reference to a GObject: copies take a reference, and the last
// copy to go drops it, so closures that must be copyable (std::function) can
// hold scheme requests and the like without a hand-written unref on every
// path. A copy may go on any thread: WebKit's objects must be finalized on
// the main thread, so a reference dropped elsewhere is handed to it.
template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns ("transfer full").
  static GRef adopt(T* object) { return GRef(object); }
  // Takes a reference of its own ("transfer none").
  static GRef share(T* object) {
    return GRef(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
  }

  GRef(const GRef& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() {
    if (object_ == nullptr) return;
    if (g_main_context_is_owner(g_main_context_default())) {
      g_object_unref(object_);
    } else {
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer object) -> gboolean {
            g_object_unref(object);
            return G_SOURCE_REMOVE;
          },
          object_, nullptr);
    }
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit GRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct UserScriptUnref {
  void operator()(WebKitUserScript* s) const { webkit_user_script_unref(s); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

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
