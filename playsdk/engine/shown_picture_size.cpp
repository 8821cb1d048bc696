// The size of the picture on show, for hosts that learn it only once a picture is decoded (a
// block file's head does not give it).
#include "playsdk/engine/compress_filter.h"
#include "playsdk/engine/video_filter_h264.h"

bool VideoFilterH264::ShownPictureSize(int* width, int* height) {
    CSWSingleLock lock(&m_csPicture, TRUE);
    if (!m_pLastPicture || m_nLastWidth <= 0 || m_nLastHeight <= 0) return false;
    *width = m_nLastWidth;
    *height = m_nLastHeight;
    return true;
}

bool VideoFilter::ShownPictureSize(int* width, int* height) {
    CSWSingleLock lock(&m_csPicture, TRUE);
    if (m_pLastPicture.empty() || m_nLastWidth <= 0 || m_nLastHeight <= 0) return false;
    *width = m_nLastWidth;
    *height = m_nLastHeight;
    return true;
}
