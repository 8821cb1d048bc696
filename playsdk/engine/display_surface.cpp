/*
 * Stretches pictures into one window's client area through a drawer that is held only between Open
 * and Close. SetWindow has to come before Open, which begins the drawer with the stored window and
 * rectangle. Both draw calls go through FollowWindow first, so the target size they pass is the
 * one just read.
 */
#include "playsdk/engine/display_surface.h"

#include "platform/video_out/video_out.h"

namespace {

tag_Rect ClientRect(HWND hWnd) {
    zolp::video::Rect rc;
    zolp::video::get_client_rect(hWnd, &rc);
    return tag_Rect{rc.left, rc.top, rc.right, rc.bottom};
}

bool SameRect(const tag_Rect& a, const tag_Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

CDisplaySurface::CDisplaySurface() = default;

CDisplaySurface::~CDisplaySurface() {
    Close();
}

void CDisplaySurface::SetWindow(HWND hWnd) {
    m_hWnd = hWnd;
    m_rcClient = hWnd != nullptr ? ClientRect(hWnd) : tag_Rect{0, 0, 0, 0};
}

// Needs an open drawer, with m_rcClient and m_bmi already filled: they give the target and source
// sizes.
void CDisplaySurface::BeginDraw() {
    int dst_width = m_rcClient.right - m_rcClient.left;
    int dst_height = m_rcClient.bottom - m_rcClient.top;
    m_hDrawDib->begin(m_hWnd, dst_width, dst_height, m_bmi.biWidth, m_bmi.biHeight);
}

void CDisplaySurface::Open(int nWidth, int nHeight) {
    if (m_hDrawDib) return;
    m_bmi = tag_BitmapInfo{};
    m_bmi.biSize = 40;
    m_bmi.biWidth = nWidth;
    m_bmi.biHeight = nHeight;
    m_bmi.biPlanes = 1;
    m_bmi.biBitCount = 24;
    m_hDrawDib = zolp::video::open_drawer();
    if (m_hDrawDib) BeginDraw();
}

void CDisplaySurface::Fit(int nWidth, int nHeight) {
    // Open returns at once while a drawer is held, so going from 640x480 to 1280x720 needs the
    // Close first.
    if (IsOpen() && !Shows(nWidth, nHeight)) Close();
    Open(nWidth, nHeight);
}

void CDisplaySurface::Close() {
    if (m_hDrawDib) m_hDrawDib->end();
    m_hDrawDib.reset();
}

tag_Rect CDisplaySurface::CurrentRect() {
    zolp::video::Rect rc;
    if (m_hDrawDib && m_hDrawDib->client_rect(&rc))
        return tag_Rect{rc.left, rc.top, rc.right, rc.bottom};
    return ClientRect(m_hWnd);
}

bool CDisplaySurface::WindowChanged() {
    // Leaves m_rcClient as it is, so asking does not use up the change and the next draw still
    // follows it.
    return m_hWnd != nullptr && !SameRect(CurrentRect(), m_rcClient);
}

bool CDisplaySurface::TakeRedraw() {
    return m_hDrawDib && m_hDrawDib->take_redraw();
}

bool CDisplaySurface::FollowWindow() {
    if (!m_hDrawDib) return false;
    tag_Rect rc = CurrentRect();
    if (!SameRect(rc, m_rcClient)) {
        // Stored before BeginDraw, which works out the target size from it.
        m_rcClient = rc;
        m_hDrawDib->end();
        BeginDraw();
    }
    return true;
}

void CDisplaySurface::Draw(const unsigned char* pBuf, uint32_t nLen) {
    if (!m_hDrawDib || pBuf == nullptr) return;
    // Only a whole picture of the surface's size is drawn.
    uint64_t need =
        static_cast<uint64_t>(m_bmi.biWidth) * static_cast<uint64_t>(m_bmi.biHeight) * 3;
    // A 1920x1080 picture needs 6220800 bytes; a longer buffer passes, and a short one returns
    // before the drawer is touched.
    if (nLen < need || !FollowWindow()) return;
    m_hDrawDib->draw(pBuf, 0, 0, m_rcClient.right - m_rcClient.left,
                     m_rcClient.bottom - m_rcClient.top);
}

void CDisplaySurface::DrawPlanes(const uint8_t* const planes[4], const int strides[4], int nFormat,
                                 int nWidth, int nHeight) {
    // Shows also establishes that the drawer is open, so it needs no null check of its own here.
    if (planes == nullptr || !Shows(nWidth, nHeight) || !FollowWindow()) return;
    m_hDrawDib->draw_planes(planes, strides, nFormat, 0, 0, m_rcClient.right - m_rcClient.left,
                            m_rcClient.bottom - m_rcClient.top);
}
