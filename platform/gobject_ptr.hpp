#pragma once
// Owning pointers for GLib/GObject values, so every reference we take is
// dropped exactly once on every path.
#include <memory>

#include <glib-object.h>

namespace platform {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Owns one reference to a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes an extra reference; use where GLib lends us an object for the length
// of a callback and we keep it longer.
template <class T>
GObjectPtr<T> retain(T* object) {
    return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

// Adopts a reference we were given ("transfer full").
template <class T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

// Takes a reference that several owners share, for an object carried from
// thread to thread (a WebKit request answered on a worker); the last owner
// drops it. Keep the last owner on the main thread where GTK needs it so.
template <class T>
std::shared_ptr<T> share(T* object) {
    return std::shared_ptr<T>(static_cast<T*>(g_object_ref(object)), GObjectUnref{});
}

struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

}  // namespace platform
