// The product executable's main window under a private Xvfb: title, inner size, a rendered page (kept as a
// screenshot in the build folder), and a clean exit when the window is closed.
#include "../fixtures/xvfb/shell_process.hpp"

// gtest before Xlib: Xlib's macros (None, Bool) would break gtest's own names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace shell_test;

// Deleters for unique_ptr, so the display and captured images are released on every exit,
// including a failed ASSERT.
struct DisplayClose {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
struct ImageDestroy {
    void operator()(XImage* i) const { XDestroyImage(i); }
};

// Reads _NET_WM_NAME as UTF8_STRING; a missing property gives an empty title, which matches no
// window searched for.
std::string window_title(Display* d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        // With 8-bit items, count is the byte length of the title.
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

// The mapped top-level window titled `title`, if there is one yet.
std::optional<Window> find_window(Display* d, const std::string& title) {
    // Only direct children of the root window are examined, so a window nested under another
    // top-level window is not found.
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    std::optional<Window> found;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n))
        return found;
    // Stops at the first viewable child with a matching title; unmapped windows are skipped.
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
            window_title(d, children[i]) == title) {
            found = children[i];
        }
    }
    if (children)
        XFree(children);
    return found;
}

// Pixels are packed row by row, three bytes (red, green, blue) each, so rgb holds width × height ×
// 3 bytes.
struct Shot {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // A blank surface yields only a few distinct colours, so the test treats more than 8 as a
    // painted page.
    size_t colours() const {
        std::set<unsigned> seen;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            seen.insert(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
        return seen.size();
    }
};

Shot capture(Display* d, Window w) {
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    // A failed XGetImage leaves image null, and the Shot then keeps its size with no pixels.
    std::unique_ptr<XImage, ImageDestroy> image(XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap));
    Shot s{a.width, a.height, {}};
    if (!image)
        return s;
    s.rgb.reserve(static_cast<size_t>(a.width * a.height * 3));
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            unsigned long p = XGetPixel(image.get(), x, y);
            // The fixed shifts take the masks as 0xFF0000, 0xFF00 and 0xFF; e.g. pixel 0x336699
            // gives bytes 0x33, 0x66, 0x99.
            s.rgb.push_back(static_cast<unsigned char>((p & image->red_mask) >> 16));
            s.rgb.push_back(static_cast<unsigned char>((p & image->green_mask) >> 8));
            s.rgb.push_back(static_cast<unsigned char>(p & image->blue_mask));
        }
    }
    return s;
}

void save_png(const Shot& s, const std::string& path) {
    // The pixbuf wraps the vector's bytes with no destroy function, so the Shot must outlive it;
    // the row stride of width × 3 matches the packing.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(s.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, s.width,
                                                 s.height, s.width * 3, nullptr, nullptr);
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
}

TEST(MainWindow, OpensAt800By600WithTheTitleShowsThePageAndClosesCleanly) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty());
    std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(x.display.c_str()));
    ASSERT_TRUE(display);
    Display* d = display.get();

    Child app({VRK_TOOLS_EXE}, environment_with(x.variables()), x.home.path() / "out", x.home.path() / "err");
    ASSERT_GT(app.pid, 0);

    // Wait for the window, then for the page to paint (more than a blank surface).
    std::optional<Window> w;
    Shot shot;
    // Polls every 200 ms for up to 60 seconds.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        // Once the window is found it is kept, and later rounds only capture it again.
        if (!w)
            w = find_window(d, "vrk_tools");
        if (w) {
            shot = capture(d, *w);
            if (shot.colours() > 8)
                break;
        }
        // A status from a zero-length wait means the program has already ended, so the test fails
        // early and shows its stderr.
        ASSERT_FALSE(app.wait_for(std::chrono::milliseconds(0)).has_value())
            << read_text(x.home.path() / "err");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(w.has_value()) << "no window titled vrk_tools";
    // The screenshot is saved before the checks, so a page that did not render can still be
    // inspected.
    save_png(shot, SCREENSHOT_PATH);

    XWindowAttributes a;
    XGetWindowAttributes(d, *w, &a);
    EXPECT_EQ(a.width, 800);
    EXPECT_EQ(a.height, 600);
    EXPECT_GT(shot.colours(), 8u) << "the page did not render; see " << SCREENSHOT_PATH;

    XSizeHints hints;
    long supplied = 0;
    // The maximum width is checked only when the program sets PMaxSize; with no such hint the
    // window has no size limit.
    if (XGetWMNormalHints(d, *w, &hints, &supplied) && (hints.flags & PMaxSize)) {
        EXPECT_GT(hints.max_width, 800) << "the window must stay resizable";
    }

    // Close it as a window manager would.
    XEvent close{};
    // A WM_PROTOCOLS ClientMessage carrying WM_DELETE_WINDOW is the close request a window manager
    // sends; format 32 because the data is read as longs.
    close.xclient.type = ClientMessage;
    close.xclient.window = *w;
    close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, *w, False, NoEventMask, &close);
    // Xlib buffers requests, so without the flush the close request might never reach the server
    // before the wait.
    XFlush(d);

    auto status = app.wait_for(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << "closing the window did not end the program";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    // A clean exit means status 0 and nothing written to stdout or stderr.
    EXPECT_EQ(read_text(x.home.path() / "out"), "");
    EXPECT_EQ(read_text(x.home.path() / "err"), "");
}

}  // namespace
