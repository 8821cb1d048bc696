// VideoFilterH264: repositioning to a picture by time, and stepping back through the pictures
// kept while decoding towards a stepping-back target.
//
// Reposition runs on the caller's thread under the owner's call lock (for an array, on its play
// thread as a walk starts); it hands the request over under m_csPicture and bumps m_nSeekGen,
// which the video loop checks at every pass.
// StepBackFromCache runs there too, while the video loop is paused, and draws under
// m_csPicture like Refresh.
#include "platform/clock.h"
#include "platform/sync.h"
#include "playsdk/engine/video_filter_h264.h"

void VideoFilterH264::Reposition(uint32_t nKeySec, int64_t nKeyMs, int64_t nTargetMs, bool bKeep) {
    {
        CSWSingleLock lock(&m_csPicture, TRUE);
        m_seekRequest.gen = m_nSeekGen.load() + 1;
        m_seekRequest.key_sec = nKeySec;
        m_seekRequest.key_ms = nKeyMs;
        m_seekRequest.target_ms = nTargetMs;
        m_seekRequest.keep = bKeep && nTargetMs >= 0;
        m_cache.Clear();
        m_bSeeking = nTargetMs >= 0;
        m_bDetached = false;
        m_nSeekGen = m_seekRequest.gen;
    }
    m_wake.notify();
    m_room.notify();  // a read loop waiting for room while paused may feed now
}

VideoFilterH264::SeekRequest VideoFilterH264::TakeSeekRequest() {
    CSWSingleLock lock(&m_csPicture, TRUE);
    return m_seekRequest;
}

void VideoFilterH264::SeekShown(uint64_t gen, int64_t ms) {
    {
        CSWSingleLock lock(&m_csPicture, TRUE);
        m_nShownMs = ms;
        // A newer request is still on its way.
        if (m_seekRequest.gen == gen) m_bSeeking = false;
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
    const CPictureCache::Entry* entry = m_cache.Before(m_nShownMs.load());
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

void VideoFilterH264::SetGroupClock(std::shared_ptr<CGroupClock> clock) {
    std::atomic_store(&m_group, std::move(clock));
    m_wake.notify();
}
