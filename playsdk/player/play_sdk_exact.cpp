// CPlaySDK: positioning to a picture by time in ms, and stepping back one picture.
//
// Called under the call lock; the file moves under the read lock, as for SetPlayIFrames. The
// decoder-renderer does the rest on its video thread: it drops what was queued from before,
// decodes forward from the key frame without showing, and shows the target's picture.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/file_io.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/player/play_sdk.h"
#include "playsdk/source/block_file_source.h"
#include "playsdk/source/recording_source.h"

namespace {

// Reads that look ahead in the file leave its position where the read loop stands.
class FilePositionKeeper {
public:
    explicit FilePositionKeeper(int fd) : fd_(fd), at_(zolp::file_seek(fd, 0, 1)) {}
    ~FilePositionKeeper() {
        if (at_ >= 0) zolp::file_seek(fd_, at_, 0);
    }
    FilePositionKeeper(const FilePositionKeeper&) = delete;
    FilePositionKeeper& operator=(const FilePositionKeeper&) = delete;

private:
    int fd_;
    int64_t at_;
};

}  // namespace

int64_t CPlaySDK::KeyFrameMs(size_t n) {
    if (n >= m_indexMs.size()) return -1;
    if (m_indexMs[n] >= 0 || !m_bBlockFile.load()) return FirstPictureMs() + m_indexMs[n];
    // A block file's key frame: its stamp (microseconds) against the first key frame's.
    if (m_hBlockFile < 0 || n >= m_blockIndex.size()) return -1;
    const FilePositionKeeper keep(m_hBlockFile);
    const int64_t offset =
        zolp::block::key_frame_offset_ms(m_hBlockFile, m_blockIndex, n, &m_nFirstStamp);
    if (offset < 0) return -1;
    m_indexMs[0] = 0;
    m_indexMs[n] = offset;
    return FirstPictureMs() + offset;
}

int64_t CPlaySDK::BlockPictureMs(uint64_t stamp) {
    if (m_nFirstStamp == 0 && KeyFrameMs(0) < 0) return -1;
    return zolp::block::stamp_picture_ms(FirstPictureMs(), m_nFirstStamp, stamp);
}

bool CPlaySDK::RepositionTo(size_t n, int64_t target_ms, bool keep) {
    const int64_t key_ms = KeyFrameMs(n);
    if (key_ms < 0) return false;
    const bool block = m_bBlockFile.load();
    const uint32_t offset = block ? m_blockIndex[n].nOffset : m_index[n].nOffset;
    const uint32_t key_sec = block ? m_blockIndex[n].nTime : m_index[n].nTime;
    const int fd = block ? m_hBlockFile : m_hFile;
    // A read loop waiting for room sees the mark and drops the unit it holds; one waiting at
    // the end looks at the file again.
    m_bReposition = 1;
    WakeReadLoop();
    if (zolp::file_seek(fd, offset, 0) != static_cast<int64_t>(offset)) return false;
    if (block) m_nBlockDataPos = offset - m_blockHeader.dwFrameDataOffset;
    m_nCurIFrame = static_cast<uint32_t>(n);
    m_pVideoFilter->Reposition(key_sec, key_ms, target_ms, keep);
    return true;
}

int CPlaySDK::SetPlayTimeMs(int64_t ms) {
    if (m_bPlaying.load() == 0) return 0;
    CSWSingleLock lock(&m_csRead, FALSE);
    if (!lock.Lock(INFINITE)) return 0;
    const bool block = m_bBlockFile.load();
    if (m_bPlaying.load() == 0 || m_nEcrType != zolp::rec::kEcrTypePlayed ||
        (block && m_hBlockFile < 0) || (!block && m_hFile < 0))
        return 0;
    const size_t count = block ? m_blockIndex.size() : m_index.size();
    if (count == 0 || ms < FirstPictureMs() || ms > LastPictureMs()) return 0;
    return RepositionTo(KeyFrameAtOrBefore(ms), ms, false) ? 1 : 0;
}

size_t CPlaySDK::KeyFrameAtOrBefore(int64_t ms) {
    // Found by the key frames' seconds first and then by their times in ms (a key frame late
    // in its second may lie after `ms`).
    const bool block = m_bBlockFile.load();
    const size_t count = block ? m_blockIndex.size() : m_index.size();
    auto second = [&](size_t i) { return block ? m_blockIndex[i].nTime : m_index[i].nTime; };
    size_t n = 0;
    while (n + 1 < count && static_cast<int64_t>(second(n + 1)) * 1000 <= ms) ++n;
    while (n > 0) {
        const int64_t key_ms = KeyFrameMs(n);
        if (key_ms >= 0 && key_ms <= ms) break;
        --n;
    }
    return n;
}

bool CPlaySDK::PicturesAround(int64_t ms, int64_t* before, int64_t* after) {
    *before = -1;
    *after = -1;
    if (m_bPlaying.load() == 0 || m_nEcrType != zolp::rec::kEcrTypePlayed) return false;
    CSWSingleLock lock(&m_csRead, FALSE);
    if (!lock.Lock(INFINITE)) return false;
    const bool block = m_bBlockFile.load();
    const int fd = block ? m_hBlockFile : m_hFile;
    if (fd < 0 || (block ? m_blockIndex.empty() : m_index.empty())) return false;
    const FilePositionKeeper keep(fd);
    // The pictures from the last key frame before `ms` on, with the times the video loop gives
    // them, up to the first after `ms` (the earliest time has no time before it).
    const size_t n = KeyFrameAtOrBefore(ms > INT64_MIN ? ms - 1 : ms);
    auto picture = [&](int64_t t) {
        if (t < ms) *before = t;
        if (t > ms) *after = t;
        return t <= ms;  // whether to go on
    };
    // Through the source the read loop reads: the frames it ends at end the walk too.
    std::unique_ptr<zolp::source::FrameSource> frames;
    if (block) {
        zolp::source::BlockSourceSettings settings;
        settings.max_data = kFrameBufferSize - zolp::rec::kFrameHeadSize;
        settings.read_data = false;
        frames = std::make_unique<zolp::source::BlockFileSource>(fd, m_blockHeader, m_blockInfo,
                                                                 &m_blockIndex, settings);
        frames->SeekOffset(m_blockIndex[n].nOffset);
    } else {
        frames = std::make_unique<zolp::source::RecordingSource>(
            fd, zolp::source::RecordingSourceSettings{false, false});
        frames->SeekOffset(m_index[n].nOffset);
    }
    zolp::source::SourceUnit unit;
    int64_t t = -1;
    while (frames->NextUnit(&unit) == zolp::source::Next::kUnit) {
        if (!unit.video) continue;
        if (block) {
            t = BlockPictureMs(unit.frame.nTimeStamp);
            if (t < 0) continue;
        } else {
            t = t < 0 ? KeyFrameMs(n) : t + unit.head.interval;
        }
        if (!picture(t)) break;
    }
    return true;
}

int CPlaySDK::FrameIntervalMs() const {
    const uint32_t rate = m_bBlockFile.load() ? m_blockInfo.nFrameRate : 0;
    if (rate > 0) return static_cast<int>(std::max<uint32_t>(1000 / rate, 1));
    if (!m_bBlockFile.load() && m_nLastInterval > 0) return static_cast<int>(m_nLastInterval);
    return 40;  // 25 pictures a second
}

int CPlaySDK::StepBack() {
    VideoFilterH264& filter = *m_pVideoFilter;
    if (m_bPlaying.load() == 0 || m_nEcrType != zolp::rec::kEcrTypePlayed) return 0;
    // Stepping back holds play; a step back right after another waits for the one before.
    if (!filter.IsHeld()) filter.Pause();
    filter.WaitSeekDone(1000);
    const int64_t shown = filter.GetShownMs();
    if (shown < 0 || shown <= FirstPictureMs()) return 0;
    if (filter.StepBackFromCache()) return 1;
    // Not kept: the interval before the picture on show is decoded again and kept.
    CSWSingleLock lock(&m_csRead, FALSE);
    if (!lock.Lock(INFINITE)) return 0;
    const bool block = m_bBlockFile.load();
    if ((block && m_hBlockFile < 0) || (!block && m_hFile < 0)) return 0;
    const size_t count = block ? m_blockIndex.size() : m_index.size();
    size_t n = 0;
    for (size_t i = 1; i < count; ++i) {
        const int64_t key_ms = KeyFrameMs(i);
        if (key_ms < 0 || key_ms >= shown) break;
        n = i;
    }
    return RepositionTo(n, shown - 1, true) ? 1 : 0;
}

int CPlaySDK::FollowTime(int64_t ms) {
    if (ms >= FirstPictureMs()) return SetPlayTimeMs(std::min(ms, LastPictureMs()));
    CSWSingleLock lock(&m_csRead, FALSE);
    if (!lock.Lock(INFINITE)) return 0;
    const bool block = m_bBlockFile.load();
    if (m_bPlaying.load() == 0 || m_nEcrType != zolp::rec::kEcrTypePlayed ||
        (block ? m_blockIndex.empty() : m_index.empty()))
        return 0;
    return RepositionTo(0, -1, false) ? 1 : 0;
}

void CPlaySDK::FollowShownPicture() {
    if (m_pVideoFilter->IsDetached()) SetPlayTimeMs(m_pVideoFilter->GetShownMs());
}

int64_t CPlaySDK::LastPictureMs() const {
    const int64_t key_end = static_cast<int64_t>(m_lastEntry.nTime) * 1000 + 999;
    if (!m_blockIndex.empty())
        return std::max(key_end, FirstPictureMs() + m_blockHeader.dwDuration);
    // The last picture stays on show for one frame interval.
    return FirstPictureMs() + m_nLastVideoMs + std::max<int64_t>(m_nLastInterval, 1) - 1;
}

int64_t CPlaySDK::GetPlayTimeMs() const {
    return m_pVideoFilter->GetShownMs();
}
