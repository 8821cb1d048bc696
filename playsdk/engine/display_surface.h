// CDisplaySurface: where a decoder-renderer draws, the stretched-draw surface on its window.
//
// It holds the window, its last known client rectangle, the drawer and the bitmap description of
// the pictures being drawn. It takes no lock of its own: each owner holds its picture lock
// around every call (or calls only from the one thread that draws).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/win_types.h"

namespace zolp::video {
class Drawer;
}

// The bitmap description of the picture being shown (40-byte header and one colour entry).
struct tag_BitmapInfo {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;  // positive: rows are bottom-up
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
    uint8_t bmiColors[4];
};
static_assert(sizeof(tag_BitmapInfo) == 44, "bitmap info is 44 bytes");

// The client rectangle of a window.
struct tag_Rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

class CDisplaySurface {
public:
    CDisplaySurface();
    ~CDisplaySurface();
    CDisplaySurface(const CDisplaySurface&) = delete;
    CDisplaySurface& operator=(const CDisplaySurface&) = delete;

    // The window to draw in; its client rectangle is read now. Null forgets the window.
    void SetWindow(HWND hWnd);
    HWND GetWindow() const { return m_hWnd; }

    // Opens the surface for pictures of nWidth x nHeight; nothing when one is open already.
    void Open(int nWidth, int nHeight);
    // Opens it, or opens it again when the open one is for another size.
    void Fit(int nWidth, int nHeight);
    void Close();
    bool IsOpen() const { return m_hDrawDib != nullptr; }
    // True when a surface is open for pictures of this size.
    bool Shows(int nWidth, int nHeight) const {
        return IsOpen() && m_bmi.biWidth == nWidth && m_bmi.biHeight == nHeight;
    }
    const tag_BitmapInfo& Info() const { return m_bmi; }
    // The window's client size as last drawn into (as read when the window was set, before
    // the first draw).
    int ClientWidth() const { return m_rcClient.right - m_rcClient.left; }
    int ClientHeight() const { return m_rcClient.bottom - m_rcClient.top; }

    // Draws one bottom-up BGR24 picture of the surface's size stretched to the client area,
    // following a resized window. A buffer shorter than a whole picture draws nothing.
    void Draw(const unsigned char* pBuf, uint32_t nLen);
    // Draws one decoded picture (nFormat an AVPixelFormat value, its planes and strides, top
    // row first) of nWidth x nHeight, the surface's size, converted and stretched in one pass
    // straight into the window, following a resized window. Another size draws nothing.
    void DrawPlanes(const uint8_t* const planes[4], const int strides[4], int nFormat, int nWidth,
                    int nHeight);
    // True when the window's client rectangle is no longer the one last drawn into.
    bool WindowChanged();
    // True, once, when the window lost what was drawn on it (exposed, resized) since the last
    // draw; asks nothing of the window system that would wait.
    bool TakeRedraw();

private:
    void BeginDraw();
    // The client rectangle as the drawer knows it (from the window's own notices), else as
    // the window layer reads it.
    tag_Rect CurrentRect();
    // Begins drawing again when the window's size changed; false when no surface is open.
    bool FollowWindow();

    HWND m_hWnd = nullptr;
    tag_Rect m_rcClient{0, 0, 0, 0};
    std::unique_ptr<zolp::video::Drawer> m_hDrawDib;  // null when closed
    tag_BitmapInfo m_bmi{};
};
