/*
 * Show swaps in a reference to the newest frame and draws it; redraws and snapshots work from that
 * same reference, so they need no new frame from the decoder. The methods ending in Locked expect
 * the caller to hold the mutex, which is not recursive, and take no lock themselves. The drawer is
 * opened lazily by the drawing step and dropped when the window changes or it cannot begin.
 */
#include "playsdk/media/media_renderer.h"

#include "playsdk/formats/bmp_writer.h"

void MediaRenderer::SetWindow(HWND window) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (window == window_) return;
    window_ = window;
    // The drawer was begun for the old window; the next draw opens a new one.
    if (drawer_) drawer_->end();
    drawer_.reset();
}

bool MediaRenderer::Show(const AVFrame* frame) {
    const int width = frame->width, height = frame->height;
    if (width <= 0 || height <= 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!last_) last_ = sdk_.MakeFrame();
    if (!last_) return false;
    // The frame becomes the last one by reference: no copy and no conversion of its own.
    sdk_.av_frame_unref(last_.get());
    // The old picture is already released here, so a failure leaves none to redraw or snap.
    have_last_ = sdk_.av_frame_ref(last_.get(), frame) >= 0;
    if (!have_last_) return false;
    width_ = width;
    height_ = height;
    // Counts pictures kept, even if there is no window to draw them on.
    ++shown_;
    DrawLocked();
    return true;
}

void MediaRenderer::Redraw() {
    std::lock_guard<std::mutex> lock(mutex_);
    DrawLocked();
}

void MediaRenderer::RedrawIfResized() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (window_ == nullptr || !drawer_) return;
    zolp::video::Rect rc;
    if (zolp::video::get_client_rect(window_, &rc) && rc != drawn_rect_) DrawLocked();
}

bool MediaRenderer::WatchesWindow() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return window_ != nullptr && drawer_ != nullptr;
}

void MediaRenderer::DrawLocked() {
    if (window_ == nullptr || !have_last_) return;
    zolp::video::Rect rc;
    // An empty client area, as in a minimised window, is skipped and the drawer kept.
    if (!zolp::video::get_client_rect(window_, &rc) || rc.width() <= 0 || rc.height() <= 0) return;
    // The drawer is begun again when the window, its size or the picture size changes.
    if (!drawer_ || rc != drawn_rect_ || drawer_width_ != width_ || drawer_height_ != height_) {
        if (!drawer_) drawer_ = zolp::video::open_drawer();
        if (!drawer_) return;
        drawer_->end();
        if (!drawer_->begin(window_, rc.width(), rc.height(), width_, height_)) {
            // Without a drawer the next draw starts afresh, while RedrawIfResized does nothing
            // until then.
            drawer_.reset();
            return;
        }
        // Recorded only after a successful begin, so these values describe what the drawer is
        // really set up for.
        drawn_rect_ = rc;
        drawer_width_ = width_;
        drawer_height_ = height_;
    }
    drawer_->draw_planes(last_->data, last_->linesize, last_->format, 0, 0, rc.width(),
                         rc.height());
}

bool MediaRenderer::ToBgrLocked(std::vector<uint8_t>* bgr) {
    if (!have_last_) return false;
    // Rows are packed without padding: 1920x1080 gives 5760 bytes a row and 6220800 in all.
    const size_t row = static_cast<size_t>(width_) * 3;
    bgr->resize(row * static_cast<size_t>(height_));
    uint8_t* planes[4] = {bgr->data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(row), 0, 0, 0};
    return sdk_.ConvertPicture(planes, strides, AV_PIX_FMT_BGR24, last_.get(),
                               static_cast<AVPixelFormat>(last_->format), width_, height_,
                               true) == 0;
}

// The lock is held through the file write, so a Show meanwhile waits for it.
bool MediaRenderer::Snap(const char* path) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> bgr;
    if (path == nullptr || !ToBgrLocked(&bgr)) return false;
    return WriteBmpFile(path, bgr.data(), width_, height_, 24) == 0;
}

// On failure *width and *height stay untouched, though *bgr may already have been resized.
bool MediaRenderer::LastPicture(std::vector<uint8_t>* bgr, int* width, int* height) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ToBgrLocked(bgr)) return false;
    *width = width_;
    *height = height_;
    return true;
}

long MediaRenderer::Shown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
}
