// The window layer: where decoded pictures are shown.
//
// A window (HWND) is either a memory surface made by create_memory_surface (kept in this
// layer's registry) or, for any other value, an X11 window id. Each kind is one backend behind
// the small WindowBackend interface; one registry picks the backend for a value.
//
// Drawer stands in for the stretched-draw interface the decoder-renderers use: begin with the
// destination and source sizes, then draw pictures stretched to the destination, either bottom-up
// 24-bit BGR or decoded pictures in the decoder's own format (one conversion into the window). A
// value that is not a window, or an X server that has gone, draws nothing and fails nothing. One
// Drawer is used by one thread at a time (its owner holds its picture lock).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/win_types.h"

namespace zolp::video {

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const Rect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const Rect& o) const { return !(*this == o); }
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// The client rectangle of a window ((0, 0, width, height)); false, with an empty rectangle,
// when the value is not a window.
bool get_client_rect(HWND window, Rect* rect);

class Drawer {
public:
    virtual ~Drawer() = default;
    // Prepares drawing on `window` at the destination size from pictures of the source size.
    virtual bool begin(HWND window, int dst_width, int dst_height, int src_width,
                       int src_height) = 0;
    virtual void end() = 0;
    // Draws one bottom-up BGR24 picture of the source size given to begin (rows of
    // src_width * 3 bytes, no padding), stretched to (dst_x, dst_y, dst_width, dst_height).
    virtual bool draw(const uint8_t* bgr_bottom_up, int dst_x, int dst_y, int dst_width,
                      int dst_height) = 0;
    // Draws one decoded picture of the source size given to begin, as the decoder left it:
    // `src_format` is its AVPixelFormat value, `planes` and `strides` its planes, top row
    // first. It is converted and stretched straight into the window's own pixel layout, in one
    // pass, with the same scaler as draw.
    virtual bool draw_planes(const uint8_t* const planes[4], const int strides[4], int src_format,
                             int dst_x, int dst_y, int dst_width, int dst_height) = 0;
    // The client rectangle of the window begun on, as the window layer knows it now (kept up
    // to date from the window's own notices where it has them, without asking the server);
    // false, with an empty rectangle, when not begun or not a window.
    virtual bool client_rect(Rect* rect) = 0;
    // True, once, when the window has lost what was drawn on it (it was exposed, uncovered or
    // resized) since the last draw: its owner draws its picture again. Never blocks.
    virtual bool take_redraw() = 0;
};

// A new drawer, not yet begun.
std::unique_ptr<Drawer> open_drawer();

// ---- Memory surfaces (see the public header for the exported calls) -----------------------

using SurfaceCallback = ZOLP_SurfaceCallBack;

HWND create_memory_surface(int width, int height);
bool destroy_memory_surface(HWND surface);
bool is_memory_surface(HWND window);
bool resize_memory_surface(HWND surface, int width, int height);
// Copies the pixels (top-down rows of width * 3 bytes, BGR). Returns the bytes needed when
// `buffer` is null or too small, else the bytes copied; -1 when not a surface.
int read_memory_surface(HWND surface, unsigned char* buffer, int size, int* width, int* height);
bool set_memory_surface_callback(HWND surface, SurfaceCallback callback, void* user);
// Number of pictures drawn into the surface since it was made; -1 when not a surface.
long memory_surface_draw_count(HWND surface);

}  // namespace zolp::video
