// The registry of window backends and the stretched-draw drawer on top of them.
#include <memory>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/video_out/video_out.h"
#include "platform/video_out/window_backend.h"

namespace zolp::video {
namespace {

struct SwsContextDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
using SwsContextUPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;

// Surfaces first: any value that is not one of them is taken for an X11 window id.
WindowBackend* backend_for(HWND window) {
    if (window == nullptr) return nullptr;
    WindowBackend* backends[] = {&memory_backend(), &x11_backend()};
    for (WindowBackend* b : backends) {
        if (b->claims(window)) return b;
    }
    return nullptr;
}

// Between a successful begin and end, target_ is set and the source size is fixed. Both draw calls
// meet in draw_planes, which scales into the target's buffer and then presents it.
class ScalingDrawer final : public Drawer {
public:
    // The destination size is ignored here because each draw brings its own.
    bool begin(HWND window, int, int, int src_width, int src_height) override {
        // Dropping the old target first means a begin that fails leaves nothing to draw on, rather
        // than the previous window.
        end();
        if (src_width <= 0 || src_height <= 0 || src_width > kMaxEdge || src_height > kMaxEdge) {
            return false;
        }
        WindowBackend* backend = backend_for(window);
        if (backend == nullptr) return false;
        // A claimed value can still give null: the X11 backend claims every non-null value and
        // checks the window only here.
        target_ = backend->open_target(window);
        src_width_ = src_width;
        src_height_ = src_height;
        return target_ != nullptr;
    }

    void end() override { target_.reset(); }

    // The source rows are bottom-up: the scaler reads them from the last row with a negative
    // stride, so the window gets them top-down.
    bool draw(const uint8_t* bgr_bottom_up, int dst_x, int dst_y, int dst_width,
              int dst_height) override {
        if (bgr_bottom_up == nullptr) return false;
        const int src_stride = src_width_ * 3;
        // For a 4 x 3 picture the stride is 12, so plane 0 starts at byte 24 and the scaler reads
        // rows at 24, 12 and 0.
        const uint8_t* src[4] = {
            bgr_bottom_up + static_cast<size_t>(src_height_ - 1) * static_cast<size_t>(src_stride),
            nullptr, nullptr, nullptr};
        const int src_strides[4] = {-src_stride, 0, 0, 0};
        return draw_planes(src, src_strides, AV_PIX_FMT_BGR24, dst_x, dst_y, dst_width, dst_height);
    }

    bool draw_planes(const uint8_t* const planes[4], const int strides[4], int src_format,
                     int dst_x, int dst_y, int dst_width, int dst_height) override {
        if (!target_ || planes == nullptr || planes[0] == nullptr || dst_width <= 0 ||
            dst_height <= 0 || dst_width > kMaxEdge || dst_height > kMaxEdge) {
            return false;
        }
        int stride = 0, format = AV_PIX_FMT_NONE;
        // The buffer comes before the scaler because only the target knows the pixel format to
        // convert to.
        uint8_t* out = target_->buffer(dst_width, dst_height, &stride, &format);
        if (out == nullptr) return false;
        // Ownership passes through the call: it returns the same context when nothing changed,
        // else frees it and makes another. Passing get() instead of release() would let reset free
        // a context twice.
        sws_.reset(sws_getCachedContext(sws_.release(), src_width_, src_height_,
                                        static_cast<AVPixelFormat>(src_format), dst_width,
                                        dst_height, static_cast<AVPixelFormat>(format),
                                        SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
        if (!sws_) return false;
        uint8_t* dst[4] = {out, nullptr, nullptr, nullptr};
        const int dst_strides[4] = {stride, 0, 0, 0};
        if (sws_scale(sws_.get(), planes, strides, 0, src_height_, dst, dst_strides) <= 0) {
            return false;
        }
        // The position matters only now; the scaled picture always starts at the buffer's first
        // pixel.
        return target_->present(dst_x, dst_y);
    }

    bool client_rect(Rect* rect) override {
        const bool ok = target_ && target_->client_rect(rect);
        // A target may fail with the rectangle untouched or already filled in, so it is emptied
        // here.
        if (!ok && rect != nullptr) *rect = Rect{};
        return ok;
    }

    bool take_redraw() override { return target_ && target_->take_redraw(); }

private:
    std::unique_ptr<WindowTarget> target_;
    SwsContextUPtr sws_;  // kept while sizes and formats stay the same
    int src_width_ = 0;
    int src_height_ = 0;
};

}  // namespace

bool get_client_rect(HWND window, Rect* rect) {
    Rect r;
    WindowBackend* backend = backend_for(window);
    // Read into a local because a memory surface destroyed meanwhile fills in its size and still
    // returns false.
    const bool ok = backend != nullptr && backend->client_rect(window, &r);
    if (rect != nullptr) *rect = ok ? r : Rect{};
    return ok;
}

std::unique_ptr<Drawer> open_drawer() {
    return std::make_unique<ScalingDrawer>();
}

}  // namespace zolp::video
