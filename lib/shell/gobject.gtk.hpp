// RAII for the GLib and WebKit handles the GTK backend holds.
#pragma once

#include <glib-object.h>

#include <memory>

namespace shell::gtk {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p)
            g_object_unref(p);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* e) const {
        if (e)
            g_error_free(e);
    }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using CharPtr = std::unique_ptr<char, GFree>;

}  // namespace shell::gtk
