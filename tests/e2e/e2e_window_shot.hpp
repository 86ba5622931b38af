// Screenshots of the program's window straight from the X server, as PNG. (WebKitWebDriver's own
// screenshots wait for a repaint that an idle page under Xvfb without compositing may never make.)
#pragma once

// gtest before Xlib: Xlib's macros (None, Bool) would break gtest's own names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <string>
#include <vector>

namespace e2e {

struct DisplayClose {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
struct ImageDestroy {
    void operator()(XImage* i) const { XDestroyImage(i); }
};

// The largest mapped top-level window: the program's only window on this private server.
inline Window main_window(Display* d) {
    Window root, parent, *children = nullptr, best = DefaultRootWindow(d);
    unsigned n = 0;
    long best_area = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
                long(a.width) * a.height > best_area) {
                best_area = long(a.width) * a.height;
                best = children[i];
            }
        }
        if (children)
            XFree(children);
    }
    return best;
}

// Saves the window of `display_name` as a PNG file; false when it could not.
inline bool save_window_png(const std::string& display_name, const std::string& path) {
    std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(display_name.c_str()));
    if (!display)
        return false;
    Display* d = display.get();
    Window w = main_window(d);
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a))
        return false;
    std::unique_ptr<XImage, ImageDestroy> image(XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap));
    if (!image)
        return false;
    std::vector<unsigned char> rgb;
    rgb.reserve(static_cast<size_t>(a.width) * a.height * 3);
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            unsigned long p = XGetPixel(image.get(), x, y);
            rgb.push_back(static_cast<unsigned char>((p & image->red_mask) >> 16));
            rgb.push_back(static_cast<unsigned char>((p & image->green_mask) >> 8));
            rgb.push_back(static_cast<unsigned char>(p & image->blue_mask));
        }
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, a.width, a.height,
                                                 a.width * 3, nullptr, nullptr);
    bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return saved;
}

}  // namespace e2e
