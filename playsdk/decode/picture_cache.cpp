#include "playsdk/decode/picture_cache.h"

void CPictureCache::Clear() {
    m_entries.clear();
    m_nBytes = 0;
}

size_t CPictureCache::PictureBytes(const AVFrame* picture) {
    size_t bytes = 0;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i)
        if (picture->buf[i] != nullptr) bytes += picture->buf[i]->size;
    return bytes;
}

bool CPictureCache::Add(const AVFrame* picture, int64_t ms) {
    if (picture == nullptr) return false;
    const size_t bytes = PictureBytes(picture);
    if (bytes > m_nMaxBytes) return false;
    AVFramePtr ref = m_sdk.MakeFrame();
    if (!ref || m_sdk.av_frame_ref(ref.get(), picture) < 0) return false;
    while (!m_entries.empty() && m_nBytes + bytes > m_nMaxBytes) {
        m_nBytes -= m_entries.front().bytes;
        m_entries.pop_front();
    }
    m_entries.push_back(Entry{std::move(ref), ms, bytes});
    m_nBytes += bytes;
    if (m_nBytes > m_nPeakBytes) m_nPeakBytes = m_nBytes;
    return true;
}

const CPictureCache::Entry* CPictureCache::Before(int64_t ms) const {
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        if (it->ms < ms) return &*it;
    return nullptr;
}
