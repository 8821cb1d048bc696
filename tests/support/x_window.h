// Tests that drive a tool's X11 window: find the window by its name, send it keys, read its
// name (the viewer's title tells its state). Include after the test framework, whose names the
// X11 headers' macros (None, Bool) would break.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace zolp_test {

// Makes X errors (such as a window the tool has closed) answer as failed requests instead of
// ending the test program.
inline void ignore_x_errors() {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

// The mapped top-level window whose name `wanted` accepts, waited for; 0 when none came.
inline Window find_window(Display* display, const std::function<bool(const std::string&)>& wanted,
                          std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    do {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) !=
            0) {
            for (unsigned i = 0; i < count && found == 0; ++i) {
                char* name = nullptr;
                XWindowAttributes a;
                if (XFetchName(display, children[i], &name) != 0 && name != nullptr &&
                    wanted(name) && XGetWindowAttributes(display, children[i], &a) != 0 &&
                    a.map_state == IsViewable)
                    found = children[i];
                if (name != nullptr) XFree(name);
            }
            if (children != nullptr) XFree(children);
        }
        if (found != 0) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return 0;
}

// Sends `key` to `window` as if it were pressed there.
inline void press(Display* display, Window window, KeySym key) {
    XEvent ev = {};
    ev.xkey.type = KeyPress;
    ev.xkey.display = display;
    ev.xkey.window = window;
    ev.xkey.root = DefaultRootWindow(display);
    ev.xkey.same_screen = True;
    ev.xkey.keycode = XKeysymToKeycode(display, key);
    XSendEvent(display, window, True, KeyPressMask, &ev);
    XFlush(display);
}

// The window's name now; "" when it has none (or is gone).
inline std::string window_name(Display* display, Window window) {
    char* name = nullptr;
    std::string text;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) text = name;
    if (name != nullptr) XFree(name);
    return text;
}

// Waits until `wanted` accepts the window's name; that name, or "" when it did not in time.
inline std::string wait_name(Display* display, Window window,
                             const std::function<bool(const std::string&)>& wanted,
                             std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    do {
        const std::string name = window_name(display, window);
        if (wanted(name)) return name;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return "";
}

}  // namespace zolp_test
