// What a window backend provides to the drawer and the registry (drawer.cpp). One file per
// backend: memory.cpp (surfaces of this library), x11.cpp (X11 window ids).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/video_out/video_out.h"

namespace zolp::video {

// One window as a drawer sees it. Used by one thread at a time (the drawer's owner).
class WindowTarget {
public:
    virtual ~WindowTarget() = default;
    // A buffer for a picture of width x height in the window's pixel format (*pixel_format
    // receives an AVPixelFormat value), rows *stride bytes apart, top row first. Null when
    // nothing can be drawn now.
    virtual uint8_t* buffer(int width, int height, int* stride, int* pixel_format) = 0;
    // Shows the buffer last returned with its top left corner at (x, y) of the client area.
    // It need not wait for the window system: buffer() waits, when it must, until the window
    // system is done with the last picture before handing the buffer out again.
    virtual bool present(int x, int y) = 0;
    // The window's client rectangle as last learned (see Drawer::client_rect).
    virtual bool client_rect(Rect* rect) = 0;
    // See Drawer::take_redraw.
    virtual bool take_redraw() = 0;
};

class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    virtual const char* name() const = 0;
    // True when `window` is this backend's kind of value.
    virtual bool claims(HWND window) const = 0;
    virtual bool client_rect(HWND window, Rect* rect) = 0;
    // Null, after a trace line where it helps, when the window cannot be drawn on.
    virtual std::unique_ptr<WindowTarget> open_target(HWND window) = 0;
};

WindowBackend& memory_backend();
WindowBackend& x11_backend();

// Largest picture edge the window layer draws or keeps.
constexpr int kMaxEdge = 16384;

}  // namespace zolp::video
