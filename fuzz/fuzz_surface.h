// A memory surface the fuzz targets play into, with a wait for the next drawn picture: a short
// play lasts until a picture is drawn or a small time-out passes, never a fixed sleep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ZOLPlaySDK.h"

namespace zolp_fuzz {

class Surface {
public:
    Surface(int width, int height) : surface_(ZOLP_CreateMemorySurface(width, height)) {
        ZOLP_SetMemorySurfaceCallBack(surface_, &Surface::Drawn, this);
    }
    ~Surface() { ZOLP_DestroyMemorySurface(surface_); }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    ZOLP_HWND hwnd() const { return surface_; }

    // The pictures drawn so far; Wait(after, ms) waits until more than `after` were drawn, for at
    // most `ms`, and tells whether they were.
    long Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    bool Wait(long after, int ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return drawn_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count_ > after; });
    }

private:
    // On the drawing thread, with the surface locked.
    static void Drawn(ZOLP_HWND, const unsigned char*, int, int, void* user) {
        auto* self = static_cast<Surface*>(user);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            ++self->count_;
        }
        self->drawn_.notify_all();
    }

    ZOLP_HWND surface_;
    std::mutex mutex_;
    std::condition_variable drawn_;
    long count_ = 0;
};

}  // namespace zolp_fuzz
