// VideoFilterH264: repositioning to a picture by time, and stepping back through the pictures
// kept while decoding towards a stepping-back target.
//
// Reposition runs on the caller's thread under the owner's call lock (for an array, on its play
// thread as a walk starts); it empties the queues and hands the request over under m_csPicture
// with a new position serial, which the video loop checks at every pass and on every unit.
// StepBackFromCache runs there too, while the video loop is paused, and draws under
// m_csPicture like Refresh.
#include "platform/clock.h"
#include "platform/sync.h"
#include "playsdk/engine/video_filter_h264.h"

void VideoFilterH264::Reposition(uint32_t nKeySec, int64_t nKeyMs, int64_t nTargetMs, bool bKeep) {
    SeekRequest request;
    request.key_sec = nKeySec;
    request.key_ms = nKeyMs;
    request.target_ms = nTargetMs;
    request.keep = bKeep && nTargetMs >= 0;
    NewPosition(&request);
}

VideoFilterH264::Position VideoFilterH264::TakePosition() {
    CSWSingleLock lock(&m_csPicture, TRUE);
    return Position{m_nSerial.load(), m_seekRequest};
}

void VideoFilterH264::SeekShown(uint32_t serial, int64_t ms) {
    {
        CSWSingleLock lock(&m_csPicture, TRUE);
        m_nShownMs = ms;
        // A newer position is on its way.
        if (m_nSerial.load() == serial) m_bSeeking = false;
    }
    m_seekDone.notify();
}

bool VideoFilterH264::WaitSeekDone(uint32_t nWaitMs) {
    const double deadline = zolp::monotonic_ms() + nWaitMs;
    for (;;) {
        const uint64_t mark = m_seekDone.mark();
        if (!m_bSeeking.load()) return true;
        if (zolp::monotonic_ms() >= deadline || !m_bStarted.load()) return false;
        m_seekDone.wait_until(mark, deadline);
    }
}

bool VideoFilterH264::StepBackFromCache() {
    CSWSingleLock lock(&m_csPicture, TRUE);
    if (m_bSeeking.load()) return false;
    const PictureCache::Entry* entry = m_cache.Before(m_nShownMs.load());
    if (entry == nullptr) return false;
    AVFramePtr picture = m_decoder.MakeFrame();
    if (!picture || m_decoder.av_frame_ref(picture.get(), entry->picture.get()) < 0) return false;
    const int width = picture->width;
    const int height = picture->height;
    const int64_t ms = entry->ms;
    m_surface.Fit(width, height);
    ShowPicture(picture, width, height);
    m_nShownMs = ms;
    m_bDetached = true;
    return true;
}

void VideoFilterH264::SetCacheLimit(size_t nBytes) {
    CSWSingleLock lock(&m_csPicture, TRUE);
    m_cache.SetMaxBytes(nBytes);
}

size_t VideoFilterH264::GetCacheBytes() {
    CSWSingleLock lock(&m_csPicture, TRUE);
    return m_cache.Bytes();
}

size_t VideoFilterH264::GetCacheCount() {
    CSWSingleLock lock(&m_csPicture, TRUE);
    return m_cache.Count();
}

size_t VideoFilterH264::GetCachePeakBytes() {
    CSWSingleLock lock(&m_csPicture, TRUE);
    return m_cache.PeakBytes();
}

void VideoFilterH264::SetGroupClock(std::shared_ptr<GroupClock> clock) {
    std::atomic_store(&m_group, std::move(clock));
    m_wake.notify();
}
