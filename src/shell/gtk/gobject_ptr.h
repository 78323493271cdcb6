#pragma once
// Owning pointers for GObject references, boxed GLib and WebKit values and GLib
// allocations, so no early return leaks them.

#include <glib-object.h>

#include <memory>

namespace shell::gtk {

// Lets go of the held pointer with `release`.
template <auto release>
struct ReleaseWith {
    template <class T>
    void operator()(T* p) const {
        if (p) release(p);
    }
};

// Holds one reference (or allocation) of T, let go of with `release`:
// GRef<GBytes, g_bytes_unref>, GRef<WebKitUserScript, webkit_user_script_unref>.
template <class T, auto release>
using GRef = std::unique_ptr<T, ReleaseWith<release>>;

template <class T>
using GObjectPtr = GRef<T, g_object_unref>;

// Takes over a reference the caller already owns.
template <class T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

using GCharPtr = GRef<gchar, g_free>;
using GErrorPtr = GRef<GError, g_error_free>;

}  // namespace shell::gtk
