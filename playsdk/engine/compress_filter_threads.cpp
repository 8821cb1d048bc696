// VideoFilter: the decode thread (queue -> decoder -> compressor) and the display thread
// (picture queue -> pacing by its play clock -> window).
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/win_types.h"
#include "playsdk/engine/compress_filter.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/formats/recording_format.h"
#include "playsdk/support/event_hub.h"

static_assert(VideoFilter::kHeadBytes == zolp::rec::kFrameHeadSize,
              "the unit head is a tag_FRAMEHEAD");

namespace zolp::pace {

int queue_adjustment(int n, int target) {
    if (target <= 0) return 0;
    if (n < target) {
        const float q = static_cast<float>(target) / static_cast<float>(n + 1);
        if (q >= 3.0f) return 10;
        if (q >= 2.0f) return 5;
        return 3;
    }
    if (static_cast<float>(n) / static_cast<float>(target) >= 1.2f) return -3;
    return 0;
}

}  // namespace zolp::pace

void VideoFilter::DecodeLoop() {
    AVFramePtr frame = m_decoder.MakeFrame();
    std::vector<unsigned char> picture;  // bottom-up BGR24 of the current unit
    std::vector<unsigned char> record;   // header and picture as the compressor takes them
    int n = 0;                           // pictures of this run handed to the compressor
    while (m_decodeThread.IsRunning()) {
        if (!m_videoQueue.WaitBuff(INFINITE)) continue;
        std::unique_ptr<zolp::Unit> unit(m_videoQueue.PopBuff(false));
        if (!unit) continue;  // woken without a unit (stop)
        m_room.notify();
        if (!frame || unit->bytes.size() < static_cast<size_t>(kHeadBytes)) continue;
        const unsigned char* coded = unit->bytes.data();
        const int len = static_cast<int>(unit->bytes.size());
        int width = 0, height = 0, format = 0;
        if (!m_bStarted.load() ||
            m_pictures.Decode(m_pCodecCtx.get(), frame.get(), coded + kHeadBytes, len - kHeadBytes,
                              &width, &height, &format) != 1)
            continue;  // a unit that does not decode is dropped
        if (width > DLLCompressClass::kMaxEdge || height > DLLCompressClass::kMaxEdge) continue;
        if (!m_pictures.ToBottomUp(frame.get(), format, width, height, picture)) continue;
        if (n == 0) {
            if (m_compress->InitCompress(width, height, kHeadBytes, &VideoFilter::OnCompressed,
                                         this) != 0)
                continue;
            m_bAccept = m_decodeThread.IsRunning();
        }
        ++n;
        const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
        record.resize(kHeadBytes + bytes);
        std::memcpy(record.data(), coded, kHeadBytes);
        std::memcpy(record.data() + kHeadBytes, picture.data(), bytes);
        const bool key = tag_FRAMEHEAD::Parse(coded).frame_code != 0;
        m_compress->inputData(record.data(), width, height, key, static_cast<double>(n));
    }
}

void VideoFilter::SleepWhileRunning(int ms) {
    const double due = zolp::monotonic_ms() + ms;
    for (;;) {
        const uint64_t mark = m_wake.mark();
        if (!m_displayThread.IsRunning() || zolp::monotonic_ms() >= due) return;
        m_wake.wait_until(mark, due);
    }
}

void VideoFilter::RedrawIfWindowChanged() {
    CSWSingleLock lock(&m_csPicture, TRUE);
    if (m_surface.WindowChanged() && !m_pLastPicture.empty() &&
        m_surface.Shows(m_nLastWidth, m_nLastHeight))
        m_surface.Draw(m_pLastPicture.data(), m_nLastPictureSize);
}

void VideoFilter::DisplayLoop() {
    while (m_displayThread.IsRunning()) {
        const uint64_t mark = m_wake.mark();
        if (Paused()) {
            // The last picture stays on show; it is drawn again when the window changed.
            RedrawIfWindowChanged();
            bool shows;
            {
                CSWSingleLock lock(&m_csPicture, TRUE);
                shows = !m_pLastPicture.empty();
            }
            // With nothing on show there is nothing to keep: only Resume or Stop matter.
            if (shows)
                m_wake.wait_for(mark, kWindowCheckMs);
            else
                m_wake.wait(mark);
            continue;
        }
        if (!m_pictureQueue.WaitBuff(INFINITE)) continue;
        std::unique_ptr<tag_Data_RGB> picture(m_pictureQueue.PopBuff(false));
        if (!picture) continue;  // woken without a picture (pause, stop)
        m_room.notify();

        if (!m_bPacing) {
            // The first picture is due at once; the clock counts from it.
            m_pace.ResetTo(0, std::floor(zolp::monotonic_ms()));
            m_dNextDue = 0;
            m_bPacing = true;
        }
        const int rate = tag_FRAMEHEAD::Parse(picture->pBuf).frame_rate;
        const int interval = zolp::pace::frame_interval(rate, 0, rate);
        const int remaining = static_cast<int>(m_dNextDue - PaceNow());
        if (remaining > 0) SleepWhileRunning(remaining);
        if (!m_displayThread.IsRunning()) break;
        zolp::debug_printf("Sleep(%d)\r\n", remaining);
        m_dNextDue = PaceNow() + interval;
        if (remaining >= 0)
            m_dNextDue += zolp::pace::queue_adjustment(m_pictureQueue.GetSize(), m_nQueueTarget);
        ShowPicture(*picture);
    }
}

double VideoFilter::PaceNow() const {
    return m_pace.PositionAt(std::floor(zolp::monotonic_ms()));
}

void VideoFilter::ShowPicture(const tag_Data_RGB& picture) {
    const uint32_t time = tag_FRAMEHEAD::Parse(picture.pBuf).time;
    const size_t bytes =
        static_cast<size_t>(picture.nWidth) * static_cast<size_t>(picture.nHeight) * 3;
    const unsigned char* pixels = picture.pBuf + kHeadBytes;
    {
        CSWSingleLock lock(&m_csPicture, TRUE);
        m_surface.Fit(picture.nWidth, picture.nHeight);
        m_surface.Draw(pixels, static_cast<uint32_t>(bytes));
        // The copy for snapshots and pause keeps one zero byte after the pixels.
        m_pLastPicture.assign(pixels, pixels + bytes);
        m_pLastPicture.push_back(0);
        m_nLastPictureSize = static_cast<uint32_t>(bytes);
        m_nLastWidth = picture.nWidth;
        m_nLastHeight = picture.nHeight;
    }
    m_nPlayedTime = time;
    // Outside the picture lock: the host's callback may ask for a snapshot.
    if (const long handle = m_nEventHandle.load(); handle != 0)
        zolp::events::Emit(handle, ZOLP_EVENT_PICTURE_SHOWN, static_cast<long>(time), nullptr);
}
