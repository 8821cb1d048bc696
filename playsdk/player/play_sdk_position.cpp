// CPlaySDK: moving to a key frame by number or by time, speed levels and single steps.
//
// Called under the call lock. Positioning also takes the read lock, so the read loop is
// always before or after a whole frame when the file position moves.
#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/player/play_sdk.h"

int CPlaySDK::SetPlayIFrames(uint32_t n) {
    CSWSingleLock lock(&m_csRead, FALSE);
    if (!lock.Lock(INFINITE)) return 0;
    if (m_bBlockFile.load() || m_hBlockFile >= 0) {
        if (n >= m_blockIndex.size()) return 0;
        const index_entry_st& entry = m_blockIndex[n];
        // A read loop waiting for queue space wakes, sees the mark and drops the frame it holds;
        // one waiting at the end looks at the file again.
        m_bReposition = 1;
        WakeReadLoop();
        zolp::debug_printf("llseek from 0x%x to ", m_nBlockDataPos);
        zolp::file_seek(m_hBlockFile, entry.nOffset, 0);
        m_nBlockDataPos = entry.nOffset - m_blockHeader.dwFrameDataOffset;
        zolp::debug_printf("0x%x \n", m_nBlockDataPos);
        m_nCurIFrame = n;
        while (!m_pVideoFilter->Clear()) {
        }
        int64_t pos = zolp::file_seek(m_hBlockFile, entry.nOffset, 0);
        ShowSoughtWhilePaused(n, entry.nTime);
        return pos == static_cast<int64_t>(entry.nOffset) ? 1 : 0;
    }
    if (n >= m_index.size()) return 0;
    m_bReposition = 1;
    WakeReadLoop();
    m_nCurIFrame = n;
    int64_t pos = zolp::file_seek(m_hFile, m_index[n].nOffset, 0);
    ShowSoughtWhilePaused(n, m_index[n].nTime);
    return pos == static_cast<int64_t>(m_index[n].nOffset) ? 1 : 0;
}

void CPlaySDK::ShowSoughtWhilePaused(uint32_t n, uint32_t key_sec) {
    // Paused, nothing new would be shown until play resumes: empty the queues of the old
    // position (the read loop has dropped the unit it held) and show the sought picture.
    m_pVideoFilter->ShowNextWhilePaused();
    // Behind what is still queued: the first picture after it is the sought one. The read loop
    // waits for the read lock, so nothing of the new position is queued yet.
    m_pVideoFilter->PushSeekDone();
    // The picture times go on from the key frame's (else they would count on from the old
    // position by the units' intervals).
    const int64_t key_ms = KeyFrameMs(n);
    if (key_ms >= 0) m_pVideoFilter->PushMoved(key_sec, key_ms);
}

int CPlaySDK::SetPlayTime(uint32_t t) {
    CSWSingleLock lock(&m_csRead, FALSE);
    if (!lock.Lock(INFINITE)) return 0;
    if (t < m_firstEntry.nTime || t > m_lastEntry.nTime) return 0;
    // The first key frame strictly later than t: a time equal to a key frame's moves to the
    // one after it, and the last key frame's time moves nowhere.
    uint32_t i = 0;
    if (m_bBlockFile.load() || m_hBlockFile >= 0) {
        while (i < m_blockIndex.size() && m_blockIndex[i].nTime <= t) ++i;
    } else {
        while (i < m_index.size() && m_index[i].nTime <= t) ++i;
    }
    SetPlayIFrames(i);  // the read lock is recursive
    return 1;
}

int CPlaySDK::Fast() {
    if (m_nEcrType != zolp::rec::kEcrTypePlayed) return -1;
    m_pVideoFilter->Fast();
    return m_pVideoFilter->GetPlaySpeed();
}

int CPlaySDK::Slow() {
    if (m_nEcrType != zolp::rec::kEcrTypePlayed) return -1;
    m_pVideoFilter->Slow();
    return m_pVideoFilter->GetPlaySpeed();
}

int CPlaySDK::GetPlaySpeed() {
    if (m_nEcrType != zolp::rec::kEcrTypePlayed) return -1;
    return m_pVideoFilter->GetPlaySpeed();
}

int CPlaySDK::OneByOne() {
    if (m_nEcrType != zolp::rec::kEcrTypePlayed) return 0;
    FollowShownPicture();
    m_pVideoFilter->OneByOne();
    return 1;
}
