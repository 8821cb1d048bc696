// A host with an X11 window of its own: the library draws the pictures into a child window that
// keeps the picture's shape inside it (black bars around), or with --stretch into the whole
// window, while the host keeps its event loop.
//
//   xlib_embed [--block] [--stretch] [--seconds N] FILE
//
// Keys: space pauses and resumes, q quits. The window may be resized freely. The play callback
// runs on the library's video thread; it only counts pictures.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ZOLPlaySDK.h"

namespace {

std::atomic<unsigned long> g_pictures{0};

void on_picture(long, unsigned long, void*) {
    g_pictures.fetch_add(1);
}

// Where a picture of pw x ph goes in a window of width x height: as large as fits, centred.
struct Box {
    int x = 0, y = 0, width = 1, height = 1;
};
Box fit(int pw, int ph, int width, int height) {
    Box b{0, 0, width, height};
    if (pw <= 0 || ph <= 0) return b;
    if (static_cast<long>(width) * ph > static_cast<long>(height) * pw) {
        b.width = std::max(1, static_cast<int>(static_cast<long>(height) * pw / ph));
        b.x = (width - b.width) / 2;
    } else {
        b.height = std::max(1, static_cast<int>(static_cast<long>(width) * ph / pw));
        b.y = (height - b.height) / 2;
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    bool block = false, stretch = false;
    double seconds = 0;
    const char* file = nullptr;
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--block") == 0)
            block = true;
        else if (std::strcmp(argv[i], "--stretch") == 0)
            stretch = true;
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else
            file = argv[i], ++files;
    }
    if (files != 1) {
        std::fprintf(stderr, "usage: xlib_embed [--block] [--stretch] [--seconds N] FILE\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "xlib_embed: cannot open the display\n");
        return 1;
    }
    long handle = 0;
    if (block)
        ZOLP_OpenBlockFile(file, handle, 0, on_picture, nullptr);
    else
        handle = ZOLP_OpenFile(file, on_picture, nullptr);
    if (handle == 0 || ZOLP_GetDecoderSource(nullptr, 0) == 0) {
        // Without decoder libraries a player plays, but shows nothing: say so instead.
        std::fprintf(
            stderr, "xlib_embed: %s %s\n",
            handle == 0 ? "cannot open" : "no decoder libraries (see ZOLP_DECODER_DIR) for", file);
        ZOLP_CloseFile(handle);
        XCloseDisplay(display);
        return 1;
    }

    // The host's own window. The library draws over its own connection to the same display,
    // so this program needs no locking around its Xlib calls.
    int screen = DefaultScreen(display);
    int width = 640, height = 360;
    Window window =
        XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                            BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, window, "xlib_embed");
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
    Atom wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &wm_delete, 1);
    // The pictures go into a child window: the whole window until the picture's size is known
    // (ZOLP_GetPictureSize answers once one is decoded), then a box of its shape.
    Window picture = XCreateSimpleWindow(display, window, 0, 0, width, height, 0,
                                         BlackPixel(display, screen), BlackPixel(display, screen));
    XMapSubwindows(display, window);
    XMapWindow(display, window);
    XSync(display, False);
    int pw = 0, ph = 0;  // the picture's size, once known
    auto place = [&] {
        const Box b = stretch ? Box{0, 0, width, height} : fit(pw, ph, width, height);
        XMoveResizeWindow(display, picture, b.x, b.y, static_cast<unsigned>(b.width),
                          static_cast<unsigned>(b.height));
        XFlush(display);
        return b;
    };

    HWND target = reinterpret_cast<HWND>(static_cast<uintptr_t>(picture));
    if (ZOLP_Play(handle, target) == 0) {
        std::fprintf(stderr, "xlib_embed: cannot play %s\n", file);
        ZOLP_CloseFile(handle);
        XCloseDisplay(display);
        return 1;
    }

    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    auto last_picture = started;
    unsigned long seen = 0;
    bool paused = false, quit = false;
    while (!quit) {
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete) {
                quit = true;
            } else if (ev.type == ConfigureNotify && ev.xconfigure.window == window) {
                width = ev.xconfigure.width;
                height = ev.xconfigure.height;
                place();
            } else if (ev.type == KeyPress) {
                KeySym key = XLookupKeysym(&ev.xkey, 0);
                if (key == XK_q || key == XK_Escape) quit = true;
                if (key == XK_space) ZOLP_Pause(handle, (paused = !paused) ? 1 : 0);
            }
        }
        if (pw == 0 && ZOLP_GetPictureSize(handle, &pw, &ph) == 1) {
            const Box b = place();
            std::printf("picture %dx%d shown at %d,%d as %dx%d\n", pw, ph, b.x, b.y, b.width,
                        b.height);
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto now = Clock::now();
        if (g_pictures.load() != seen) {
            seen = g_pictures.load();
            last_picture = now;
        }
        if (seconds > 0 && now - started >= std::chrono::duration<double>(seconds)) break;
        // Nothing new for three seconds while playing: the file has ended.
        if (!paused && now - last_picture > std::chrono::seconds(3)) break;
    }
    ZOLP_CloseFile(handle);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    std::printf("%lu pictures shown\n", g_pictures.load());
    return g_pictures.load() > 0 ? 0 : 1;
}
