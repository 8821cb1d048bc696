#include "playsdk/media/media_renderer.h"

#include "playsdk/formats/bmp_writer.h"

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
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_last) m_last = m_sdk.MakeFrame();
    if (!m_last) return false;
    // The frame becomes the last one by reference: no copy and no conversion of its own.
    m_sdk.av_frame_unref(m_last.get());
    m_bHaveLast = m_sdk.av_frame_ref(m_last.get(), frame) >= 0;
    if (!m_bHaveLast) return false;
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

bool MediaRenderer::WatchesWindow() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hWnd != nullptr && m_pDrawer != nullptr;
}

void MediaRenderer::DrawLocked() {
    if (m_hWnd == nullptr || !m_bHaveLast) return;
    zolp::video::Rect rc;
    if (!zolp::video::get_client_rect(m_hWnd, &rc) || rc.width() <= 0 || rc.height() <= 0) return;
    // The drawer is begun again when the window, its size or the picture size changes.
    if (!m_pDrawer || rc != m_rcDrawn || m_nDrawerWidth != m_nWidth ||
        m_nDrawerHeight != m_nHeight) {
        if (!m_pDrawer) m_pDrawer = zolp::video::open_drawer();
        if (!m_pDrawer) return;
        m_pDrawer->end();
        if (!m_pDrawer->begin(m_hWnd, rc.width(), rc.height(), m_nWidth, m_nHeight)) {
            m_pDrawer.reset();
            return;
        }
        m_rcDrawn = rc;
        m_nDrawerWidth = m_nWidth;
        m_nDrawerHeight = m_nHeight;
    }
    m_pDrawer->draw_planes(m_last->data, m_last->linesize, m_last->format, 0, 0, rc.width(),
                           rc.height());
}

bool MediaRenderer::ToBgrLocked(std::vector<uint8_t>* bgr) {
    if (!m_bHaveLast) return false;
    const size_t row = static_cast<size_t>(m_nWidth) * 3;
    bgr->resize(row * static_cast<size_t>(m_nHeight));
    uint8_t* planes[4] = {bgr->data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(row), 0, 0, 0};
    return m_sdk.ConvertPicture(planes, strides, AV_PIX_FMT_BGR24, m_last.get(),
                                static_cast<AVPixelFormat>(m_last->format), m_nWidth, m_nHeight,
                                true) == 0;
}

bool MediaRenderer::Snap(const char* path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint8_t> bgr;
    if (path == nullptr || !ToBgrLocked(&bgr)) return false;
    return WriteBmpFile(path, bgr.data(), m_nWidth, m_nHeight, 24) == 0;
}

bool MediaRenderer::LastPicture(std::vector<uint8_t>* bgr, int* width, int* height) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!ToBgrLocked(bgr)) return false;
    *width = m_nWidth;
    *height = m_nHeight;
    return true;
}

long MediaRenderer::Shown() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nShown;
}
