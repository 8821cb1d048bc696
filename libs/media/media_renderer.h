// MediaRenderer: turns decoded pictures into bottom-up 24-bit BGR, draws them stretched to the
// player's window and keeps the last one for snapshots and redraws.
//
// Show runs on the video thread; SetWindow, Snap and Redraw on the control thread. One lock
// guards the window, the drawer and the last picture; the conversion itself runs outside it on
// the video thread's own buffer, so a snapshot never waits for a conversion.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/video_out/video_out.h"
#include "platform/win_types.h"
#include "playsdk/bex/zol_h264_sdk.h"

class MediaRenderer {
public:
    // `sdk` converts the pictures; it is used by the video thread only.
    explicit MediaRenderer(ZOL_H264_Sdk& sdk) : m_sdk(sdk) {}

    void SetWindow(HWND window);
    // Converts and draws `frame`; false when it cannot be converted.
    bool Show(const AVFrame* frame);
    // Draws the last picture again (after a window change).
    void Redraw();
    // Draws the last picture again when the window's size changed since it was drawn (video
    // thread, while it waits: a paused picture stays on show in a resized window).
    void RedrawIfResized();
    // Writes the last picture as a BMP file at its own size; false without a picture or when
    // the file cannot be written.
    bool Snap(const char* path);
    // The last picture (bottom-up BGR24, rows of width * 3 bytes); false when there is none.
    bool LastPicture(std::vector<uint8_t>* bgr, int* width, int* height);
    long Shown() const;

private:
    void DrawLocked();

    ZOL_H264_Sdk& m_sdk;
    std::vector<uint8_t> m_convert;  // video thread only

    mutable std::mutex m_mutex;
    HWND m_hWnd = nullptr;
    std::unique_ptr<zolp::video::Drawer> m_pDrawer;
    zolp::video::Rect m_rcDrawn;  // client rectangle the drawer was begun for
    int m_nDrawerWidth = 0;       // picture size the drawer was begun for
    int m_nDrawerHeight = 0;
    std::vector<uint8_t> m_last;
    int m_nWidth = 0;
    int m_nHeight = 0;
    long m_nShown = 0;
};
