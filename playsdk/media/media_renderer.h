// MediaRenderer: draws decoded pictures stretched to the player's window, converted once from
// the decoder's format straight into the window's pixels, and keeps the last one (a reference
// to the decoded frame) for redraws and snapshots; bottom-up 24-bit BGR is made only when a
// snapshot or LastPicture asks.
//
// Show runs on the video thread; SetWindow, Snap, LastPicture and Redraw on the control thread.
// One lock guards the window, the drawer, the last picture and the table's cached scaler.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/video_out/video_out.h"
#include "platform/win_types.h"
#include "playsdk/decode/zol_h264_sdk.h"

class MediaRenderer {
public:
    // `sdk` makes the frame and the snapshots' conversions; it must outlive the renderer.
    explicit MediaRenderer(ZOL_H264_Sdk& sdk) : sdk_(sdk) {}

    void SetWindow(HWND window);
    // Draws `frame` and keeps a reference to it; false when it cannot be kept.
    bool Show(const AVFrame* frame);
    // Draws the last picture again (after a window change).
    void Redraw();
    // Draws the last picture again when the window's size changed since it was drawn (video
    // thread, while it waits: a paused picture stays on show in a resized window).
    void RedrawIfResized();
    // True while a picture is drawn on a window, whose size RedrawIfResized then follows.
    bool WatchesWindow() const;
    // Writes the last picture as a BMP file at its own size; false without a picture or when
    // the file cannot be written.
    bool Snap(const char* path);
    // The last picture (bottom-up BGR24, rows of width * 3 bytes); false when there is none.
    bool LastPicture(std::vector<uint8_t>* bgr, int* width, int* height);
    long Shown() const;

private:
    void DrawLocked();
    bool ToBgrLocked(std::vector<uint8_t>* bgr);

    ZOL_H264_Sdk& sdk_;

    mutable std::mutex mutex_;
    HWND window_ = nullptr;
    std::unique_ptr<zolp::video::Drawer> drawer_;
    zolp::video::Rect drawn_rect_;  // client rectangle the drawer was begun for
    int drawer_width_ = 0;          // picture size the drawer was begun for
    int drawer_height_ = 0;
    AVFramePtr last_;  // the last picture as decoded; made at the first Show
    bool have_last_ = false;
    int width_ = 0;
    int height_ = 0;
    long shown_ = 0;
};
