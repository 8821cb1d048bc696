// VideoFilterH264: the display surface, drawing, redraw and snapshot.
//
// m_csPicture is held around every use of the surface (m_surface) and of the last picture, so the
// video loop and a caller's Refresh or GetPicture never meet there.
#include <cstring>

#include "playsdk/bex/bmp_writer.h"
#include "playsdk/bex/video_filter_h264.h"

void VideoFilterH264::CloseSurface() {
    CSWSingleLock lock(&m_csPicture, TRUE);
    m_surface.Close();
}

void VideoFilterH264::DrawPicture(const unsigned char* pBuf, uint32_t nLen) {
    CSWSingleLock lock(&m_csPicture, TRUE);
    m_surface.Draw(pBuf, nLen);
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
    if (m_pLastPicture.empty() || !m_surface.Shows(m_nLastWidth, m_nLastHeight)) return;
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
