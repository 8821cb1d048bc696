// Memory surfaces: client areas in memory that a caller reads back, resizes and destroys, and
// that can hand every drawn picture to a caller's function.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "platform/video_out/window_backend.h"

namespace zolp::video {
namespace {

// Surface values lie above every 32-bit X11 window id and are never reused.
constexpr uintptr_t kFirstSurface = uintptr_t{0x5A4F} << 32;

struct Surface {
    // Re-entrant so that the callback, run while the surface is locked, can read it.
    std::recursive_mutex mutex;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // top-down BGR24, width * 3 bytes per row
    SurfaceCallback callback = nullptr;
    void* user = nullptr;
    long draws = 0;
    bool alive = true;
};

std::mutex g_mutex;  // guards the registry; never held while a surface is locked
// The surfaces, by id. Never destroyed: threads still drawing when the process ends find it.
std::map<uintptr_t, std::shared_ptr<Surface>>& surfaces() {
    static auto* m = new std::map<uintptr_t, std::shared_ptr<Surface>>;
    return *m;
}
uintptr_t g_next = kFirstSurface;

bool valid_size(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxEdge && height <= kMaxEdge;
}

std::shared_ptr<Surface> find(HWND window) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = surfaces().find(reinterpret_cast<uintptr_t>(window));
    return it != surfaces().end() ? it->second : nullptr;
}

class MemoryTarget final : public WindowTarget {
public:
    explicit MemoryTarget(HWND window) : window_(window) {}

    uint8_t* buffer(int width, int height, int* stride, int* pixel_format) override {
        width_ = width;
        height_ = height;
        scratch_.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3u);
        *stride = width * 3;
        *pixel_format = AV_PIX_FMT_BGR24;
        return scratch_.data();
    }

    // Copies the picture into the surface, clipped to its current size, then tells the
    // surface's callback (on this, the drawing thread). A picture that covers the whole surface
    // becomes its pixels by a swap, and the old pixels this target's next scratch picture.
    bool present(int x, int y) override {
        std::shared_ptr<Surface> s = find(window_);
        if (!s) return false;
        std::lock_guard<std::recursive_mutex> lock(s->mutex);
        if (!s->alive) return false;
        if (x == 0 && y == 0 && width_ == s->width && height_ == s->height &&
            scratch_.size() == s->pixels.size()) {
            s->pixels.swap(scratch_);
        } else {
            const int x0 = std::max(x, 0), y0 = std::max(y, 0);
            const int x1 = std::min(x + width_, s->width), y1 = std::min(y + height_, s->height);
            for (int row = y0; row < y1; ++row) {
                std::memcpy(&s->pixels[(static_cast<size_t>(row) * s->width + x0) * 3],
                            &scratch_[(static_cast<size_t>(row - y) * width_ + (x0 - x)) * 3],
                            static_cast<size_t>(x1 - x0) * 3u);
            }
        }
        ++s->draws;
        drawn_width_ = s->width;
        drawn_height_ = s->height;
        if (s->callback != nullptr) {
            s->callback(window_, s->pixels.data(), s->width, s->height, s->user);
        }
        return true;
    }

    bool client_rect(Rect* rect) override { return memory_backend().client_rect(window_, rect); }

    // A surface keeps its pixels; only a resize (which clears them) loses the picture.
    bool take_redraw() override {
        std::shared_ptr<Surface> s = find(window_);
        if (!s) return false;
        std::lock_guard<std::recursive_mutex> lock(s->mutex);
        const bool lost = s->alive && drawn_width_ != 0 &&
                          (s->width != drawn_width_ || s->height != drawn_height_);
        if (lost) drawn_width_ = drawn_height_ = 0;
        return lost;
    }

private:
    const HWND window_;
    int drawn_width_ = 0;  // the surface's size at the last present; 0 before or once told
    int drawn_height_ = 0;
    std::vector<uint8_t> scratch_;
    int width_ = 0;
    int height_ = 0;
};

class MemoryBackend final : public WindowBackend {
public:
    const char* name() const override { return "memory"; }
    bool claims(HWND window) const override { return find(window) != nullptr; }
    bool client_rect(HWND window, Rect* rect) override {
        std::shared_ptr<Surface> s = find(window);
        if (!s) return false;
        std::lock_guard<std::recursive_mutex> lock(s->mutex);
        *rect = Rect{0, 0, s->width, s->height};
        return s->alive;
    }
    std::unique_ptr<WindowTarget> open_target(HWND window) override {
        return std::make_unique<MemoryTarget>(window);
    }
};

}  // namespace

WindowBackend& memory_backend() {
    static MemoryBackend* backend = new MemoryBackend;  // never destroyed, like the registry
    return *backend;
}

HWND create_memory_surface(int width, int height) {
    if (!valid_size(width, height)) return nullptr;
    auto s = std::make_shared<Surface>();
    s->width = width;
    s->height = height;
    s->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3u, 0);
    std::lock_guard<std::mutex> lock(g_mutex);
    const uintptr_t id = g_next++;
    surfaces()[id] = std::move(s);
    return reinterpret_cast<HWND>(id);
}

// Once this returns, the callback is not running and is not called again.
bool destroy_memory_surface(HWND surface) {
    std::shared_ptr<Surface> s;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = surfaces().find(reinterpret_cast<uintptr_t>(surface));
        if (it == surfaces().end()) return false;
        s = std::move(it->second);
        surfaces().erase(it);
    }
    std::lock_guard<std::recursive_mutex> lock(s->mutex);
    s->alive = false;
    s->callback = nullptr;
    return true;
}

bool is_memory_surface(HWND window) {
    return find(window) != nullptr;
}

// The client area changes size; its pixels start black, as a window's do after a resize.
bool resize_memory_surface(HWND surface, int width, int height) {
    std::shared_ptr<Surface> s = find(surface);
    if (!s || !valid_size(width, height)) return false;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 3u, 0);
    std::lock_guard<std::recursive_mutex> lock(s->mutex);
    s->width = width;
    s->height = height;
    s->pixels.swap(pixels);
    return true;
}

int read_memory_surface(HWND surface, unsigned char* buffer, int size, int* width, int* height) {
    std::shared_ptr<Surface> s = find(surface);
    if (!s) return -1;
    std::lock_guard<std::recursive_mutex> lock(s->mutex);
    if (width != nullptr) *width = s->width;
    if (height != nullptr) *height = s->height;
    const int needed = static_cast<int>(s->pixels.size());
    if (buffer == nullptr || size < needed) return needed;
    std::memcpy(buffer, s->pixels.data(), s->pixels.size());
    return needed;
}

bool set_memory_surface_callback(HWND surface, SurfaceCallback callback, void* user) {
    std::shared_ptr<Surface> s = find(surface);
    if (!s) return false;
    std::lock_guard<std::recursive_mutex> lock(s->mutex);
    s->callback = callback;
    s->user = user;
    return true;
}

long memory_surface_draw_count(HWND surface) {
    std::shared_ptr<Surface> s = find(surface);
    if (!s) return -1;
    std::lock_guard<std::recursive_mutex> lock(s->mutex);
    return s->draws;
}

}  // namespace zolp::video
