// VideoFilterH264: the display surface, drawing, redraw and snapshot.
//
// m_csPicture is held around every use of the surface (m_surface) and of the last picture, so the
// video loop and a caller's Refresh or GetPicture never meet there. Pictures stay in the
// decoder's format until drawn: each draw converts and stretches one picture straight into the
// window's pixels, and only a snapshot makes bottom-up BGR24.
#include <cstring>
#include <vector>

#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/formats/bmp_writer.h"

void VideoFilterH264::CloseSurface() {
    CSWSingleLock lock(&m_csPicture, TRUE);
    m_surface.Close();
}

void VideoFilterH264::DrawPicture(const AVFrame* pPicture) {
    CSWSingleLock lock(&m_csPicture, TRUE);
    if (pPicture == nullptr) return;
    m_surface.DrawPlanes(pPicture->data, pPicture->linesize, pPicture->format, pPicture->width,
                         pPicture->height);
}

void VideoFilterH264::ShowPicture(AVFramePtr& picture, int nWidth, int nHeight) {
    CSWSingleLock lock(&m_csPicture, TRUE);
    DrawPicture(picture.get());
    // The pending picture is done with once shown: it becomes the last picture.
    m_pLastPicture.swap(picture);
    m_nLastPictureSize = static_cast<uint32_t>(nWidth) * static_cast<uint32_t>(nHeight) * 3;
    m_nLastWidth = nWidth;
    m_nLastHeight = nHeight;
}

void VideoFilterH264::RedrawLastPicture() {
    CSWSingleLock lock(&m_csPicture, TRUE);
    // After a size change the surface describes the next picture, not the last one.
    if (!m_pLastPicture || !m_surface.Shows(m_nLastWidth, m_nLastHeight)) return;
    DrawPicture(m_pLastPicture.get());
}

void VideoFilterH264::RedrawIfLost() {
    CSWSingleLock lock(&m_csPicture, TRUE);
    if (m_surface.TakeRedraw()) RedrawLastPicture();
}

void VideoFilterH264::Refresh() {
    RedrawLastPicture();
}

// The snapshot is the one place the picture becomes bottom-up BGR24.
void VideoFilterH264::GetPicture(const char* pszPath) {
    CSWSingleLock lock(&m_csPicture, TRUE);
    if (!m_pLastPicture || pszPath == nullptr) return;
    std::vector<unsigned char> bgr;
    if (!ConvertToBottomUp(m_pLastPicture.get(), m_pLastPicture->format, m_nLastWidth,
                           m_nLastHeight, bgr))
        return;
    WriteBmpFile(pszPath, bgr.data(), m_nLastWidth, m_nLastHeight, 24);
}
