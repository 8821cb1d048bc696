// VideoFilterH264: the display surface, drawing, redraw and snapshot.
//
// m_csPicture is held around every use of the surface (m_hDrawDib, m_bmi, m_rcClient) and of
// the last picture, so the video loop and a caller's Refresh or GetPicture never meet there.
#include <cstring>

#include "platform/video_out/video_out.h"
#include "playsdk/bex/bmp_writer.h"
#include "playsdk/bex/video_filter_h264.h"

void VideoFilterH264::BeginDraw() {
    int dst_width = m_rcClient.right - m_rcClient.left;
    int dst_height = m_rcClient.bottom - m_rcClient.top;
    m_hDrawDib->begin(m_hWnd, dst_width, dst_height, m_bmi.biWidth, m_bmi.biHeight);
}

void VideoFilterH264::OpenSurface(int nWidth, int nHeight) {
    CSWSingleLock lock(&m_csPicture, TRUE);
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

void VideoFilterH264::CloseSurface() {
    CSWSingleLock lock(&m_csPicture, TRUE);
    if (m_hDrawDib) m_hDrawDib->end();
    m_hDrawDib.reset();
}

void VideoFilterH264::DrawPicture(const unsigned char* pBuf, uint32_t nLen) {
    CSWSingleLock lock(&m_csPicture, TRUE);
    if (!m_hDrawDib || pBuf == nullptr) return;
    // Only a whole picture of the surface's size is drawn.
    uint64_t need =
        static_cast<uint64_t>(m_bmi.biWidth) * static_cast<uint64_t>(m_bmi.biHeight) * 3;
    if (nLen < need) return;
    zolp::video::Rect rc;
    zolp::video::get_client_rect(m_hWnd, &rc);
    if (rc.left != m_rcClient.left || rc.top != m_rcClient.top || rc.right != m_rcClient.right ||
        rc.bottom != m_rcClient.bottom) {
        m_rcClient = tag_Rect{rc.left, rc.top, rc.right, rc.bottom};
        m_hDrawDib->end();
        BeginDraw();
    }
    m_hDrawDib->draw(pBuf, 0, 0, m_rcClient.right - m_rcClient.left,
                     m_rcClient.bottom - m_rcClient.top);
}

void VideoFilterH264::ShowPicture(std::vector<unsigned char>& picture, int nWidth, int nHeight) {
    CSWSingleLock lock(&m_csPicture, TRUE);
    uint32_t size = static_cast<uint32_t>(nWidth) * static_cast<uint32_t>(nHeight) * 3;
    DrawPicture(picture.data(), size);
    // The pending buffer is done with once shown: it becomes the last picture.
    m_pLastPicture.swap(picture);
    m_nLastPictureSize = size;
    m_nLastWidth = nWidth;
    m_nLastHeight = nHeight;
}

void VideoFilterH264::RedrawLastPicture() {
    CSWSingleLock lock(&m_csPicture, TRUE);
    // After a size change the surface describes the next picture, not the last one.
    if (m_pLastPicture.empty() || m_nLastWidth != m_bmi.biWidth || m_nLastHeight != m_bmi.biHeight)
        return;
    DrawPicture(m_pLastPicture.data(), m_nLastPictureSize);
}

void VideoFilterH264::Refresh() {
    RedrawLastPicture();
}

void VideoFilterH264::GetPicture(const char* pszPath) {
    CSWSingleLock lock(&m_csPicture, TRUE);
    if (m_pLastPicture.empty() || pszPath == nullptr) return;
    WriteBmpFile(pszPath, m_pLastPicture.data(), m_nLastWidth, m_nLastHeight, 24);
}
