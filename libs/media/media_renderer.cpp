/*
 * Converts each decoded frame into a private buffer, swaps it in as the last picture and paints it
 * through a drawer kept from one picture to the next. Show, Redraw and RedrawIfResized draw
 * through DrawLocked, which expects m_mutex to be held. Without a window, pictures are still kept
 * and counted, so Snap and LastPicture work.
 */
#include "libs/media/media_renderer.h"

#include "playsdk/bex/bmp_writer.h"

// Setting the same window again keeps the drawer. A different one drops it, and nothing is drawn
// until the next Show or Redraw, since RedrawIfResized needs an existing drawer.
void MediaRenderer::SetWindow(HWND window) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (window == m_hWnd) return;
    m_hWnd = window;
    if (m_pDrawer) m_pDrawer->end();
    m_pDrawer.reset();
}

bool MediaRenderer::Show(const AVFrame* frame) {
    const int width = frame->width, height = frame->height;
    if (width <= 0 || height <= 0) return false;
    const size_t row = static_cast<size_t>(width) * 3;
    m_convert.resize(row * static_cast<size_t>(height));
    uint8_t* planes[4] = {m_convert.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(row), 0, 0, 0};
    if (m_sdk.ConvertPicture(planes, strides, AV_PIX_FMT_BGR24, frame,
                             static_cast<AVPixelFormat>(frame->format), width, height, true) != 0)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The converted picture becomes the last one; the old buffer is reused for the next.
    m_last.swap(m_convert);
    m_nWidth = width;
    m_nHeight = height;
    ++m_nShown;
    DrawLocked();
    return true;
}

void MediaRenderer::Redraw() {
    std::lock_guard<std::mutex> lock(m_mutex);
    DrawLocked();
}

void MediaRenderer::RedrawIfResized() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_hWnd == nullptr || !m_pDrawer) return;
    zolp::video::Rect rc;
    if (zolp::video::get_client_rect(m_hWnd, &rc) && rc != m_rcDrawn) DrawLocked();
}

void MediaRenderer::DrawLocked() {
    if (m_hWnd == nullptr || m_last.empty()) return;
    zolp::video::Rect rc;
    if (!zolp::video::get_client_rect(m_hWnd, &rc) || rc.width() <= 0 || rc.height() <= 0) return;
    // The drawer is begun again when the window, its size or the picture size changes.
    if (!m_pDrawer || rc != m_rcDrawn || m_nDrawerWidth != m_nWidth ||
        m_nDrawerHeight != m_nHeight) {
        if (!m_pDrawer) m_pDrawer = zolp::video::open_drawer();
        if (!m_pDrawer) return;
        // Also reached with a drawer just opened, so end() must be accepted before any begin().
        m_pDrawer->end();
        if (!m_pDrawer->begin(m_hWnd, rc.width(), rc.height(), m_nWidth, m_nHeight)) {
            // Dropping it makes the next draw open a new drawer instead of drawing on one that
            // never began.
            m_pDrawer.reset();
            return;
        }
        m_rcDrawn = rc;
        m_nDrawerWidth = m_nWidth;
        m_nDrawerHeight = m_nHeight;
    }
    m_pDrawer->draw(m_last.data(), 0, 0, rc.width(), rc.height());
}

// The lock is held while the file is written, so Show waits at its swap until then.
bool MediaRenderer::Snap(const char* path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (path == nullptr || m_last.empty()) return false;
    return WriteBmpFile(path, m_last.data(), m_nWidth, m_nHeight, 24) == 0;
}

bool MediaRenderer::LastPicture(std::vector<uint8_t>* bgr, int* width, int* height) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_last.empty()) return false;
    *bgr = m_last;
    *width = m_nWidth;
    *height = m_nHeight;
    return true;
}

long MediaRenderer::Shown() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nShown;
}
