// VideoFilterH264: the video loop (decode, pace, draw, call back) on the video thread.
#include <cstring>

#include "platform/clock.h"
#include "platform/sync.h"
#include "playsdk/bex/video_filter_h264.h"
#include "playsdk/formats/recording_format.h"

int VideoFilterH264::DecodeVideo(AVFrame* pFrame, const unsigned char* pBuf, int nLen, int* pWidth,
                                 int* pHeight, int* pPixFmt) {
    // The loop takes any result but 1 as a failed decode, so this 0 makes it drop the unit.
    if (!m_bStarted.load() || !m_pCodecCtx) return 0;
    return m_pictures.Decode(m_pCodecCtx.get(), pFrame, pBuf, nLen, pWidth, pHeight, pPixFmt);
}

bool VideoFilterH264::ConvertToBottomUp(const AVFrame* pFrame, int nFormat, int nWidth, int nHeight,
                                        std::vector<unsigned char>& out) {
    return m_pictures.ToBottomUp(pFrame, nFormat, nWidth, nHeight, out);
}

// Holds one unit in `current` across passes until it is shown, played or dropped. Each wait here
// is short and ends in `continue`, so a stop or a pause is noticed while a picture is still
// waiting for its time.
void VideoFilterH264::VideoLoop() {
    CPaceClock& clock = *m_clock;
    std::unique_ptr<tag_Data_H264> current;
    tag_FRAMEHEAD head{};
    std::vector<unsigned char> pending;  // the current record's picture, bottom-up BGR24
    bool has_pending = false;
    int pending_width = 0;
    int pending_height = 0;
    uint32_t pending_time = 0;
    double start_time = 0, base = 0;
    double pause_start = 0, pause_end = 0;
    double step_start = 0, step_end = 0, saved_base = 0;
    zolp::pace::MeasuredRate measured;
    AVFramePtr frame = m_decoder.MakeFrame();

    auto drop_current = [&]() {
        current.reset();
        has_pending = false;
    };

    while (m_videoThread.IsRunning()) {
        if (m_bPause.load()) {
            // Zero means no pause is being timed, so only the first paused pass records the start.
            if (pause_start == 0) {
                pause_start = clock.Now();
                pause_end = 0;
            }
            RedrawLastPicture();
            zolp::sleep_ms(1);
            continue;
        }
        if (pause_end == 0 && pause_start != 0) {
            pause_end = clock.Now();
            // Moves the base by the length of the pause, so the wait goes on where it stopped: a
            // base of 1000 after a 500 ms pause becomes 1500.
            base += pause_end - pause_start;
            pause_start = pause_end = 0;
        }

        if (!current) {
            current.reset(m_videoQueue.PopBuff(false));
            if (!current) {
                zolp::sleep_ms(1);
                continue;
            }
            // A unit shorter than its head cannot be parsed.
            if (current->nLen < kHeadBytes) {
                current.reset();
                continue;
            }
            head = tag_FRAMEHEAD::Parse(current->pBuf);
            if (head.stream_kind == zolp::rec::kStreamVideo) {
                if (head.length == static_cast<uint32_t>(kHeadBytes)) break;  // end of stream
                // Counted before the key frame filter below, so skipped video units still enter
                // the measured rate.
                measured.add_unit(head.time, head.frame_rate);
            }
            // At the two fastest levels only key frames go on, of every stream kind.
            if (m_nSpeed.load() >= 3 && head.frame_code != zolp::rec::kFrameCodeKey) {
                current.reset();
                continue;
            }
        }

        // Sound is not paced here: it is handed on as soon as it is popped, or dropped while sound
        // is off.
        if (current->nType == zolp::rec::kStreamAudio) {
            if (m_bSound.load()) PlayAudioUnit(current->pBuf, current->nLen);
            current.reset();
            continue;
        }

        if (m_bStep.load()) {
            if (step_start == 0) {
                // Each stepped picture overwrites base further down, so the value from before
                // stepping is kept for the return to normal play.
                saved_base = base;
                step_start = clock.Now();
                step_end = 0;
            }
            // Without a step the unit stays in `current`, and the next pass asks again.
            if (!WaitStep(m_hStepEvent, m_videoThread)) {
                RedrawLastPicture();
                zolp::sleep_ms(1);
                continue;
            }
        }
        if (!m_bStep.load() && step_end == 0 && step_start != 0) {
            step_end = clock.Now();
            // Time spent stepping counts like a pause: a saved base of 2000 and 3000 ms of
            // stepping give 5000.
            base = saved_base + step_end - step_start;
            step_start = step_end = 0;
        }

        // A decoded picture is kept while it waits to be due; without this flag each pass would
        // feed the same unit to the decoder again.
        if (!has_pending) {
            int width = 0, height = 0, format = 0;
            if (!frame || DecodeVideo(frame.get(), current->pBuf + kHeadBytes,
                                      current->nLen - kHeadBytes, &width, &height, &format) != 1) {
                drop_current();
                continue;
            }
            if (!ConvertToBottomUp(frame.get(), format, width, height, pending)) {
                drop_current();
                continue;
            }
            {
                CSWSingleLock lock(&m_csPicture, TRUE);
                m_surface.Fit(width, height);
            }
            has_pending = true;
            pending_width = width;
            pending_height = height;
            pending_time = head.time;
        }

        double reading = clock.Now();
        if (start_time == 0) start_time = reading;
        double now = reading - start_time;
        // Zero stands for a base not yet set, so in paced play the first picture also waits an
        // interval.
        if (base == 0) base = now;
        double lateness = 0;
        if (!m_bStep.load()) {
            int interval =
                zolp::pace::frame_interval(head.frame_rate, m_nSpeed.load(), measured.rate);
            if (now - base < interval) {
                clock.WaitTick();
                continue;
            }
            // With base 1000, an interval of 40 and now 1055, the lateness is 15 and the base
            // becomes 1040, so the next picture is due at 1080 and not at 1095.
            lateness = now - base - interval;
        }
        // Every picture is due one interval after the previous one was due, so a loop that
        // fell behind shows the next pictures without waiting until it has caught up.
        base = now - lateness;

        if (has_pending) {
            ShowPicture(pending, pending_width, pending_height);
            has_pending = false;
            // ShowPicture has released its lock and stored the picture by now, so GetPicture
            // called from the callback writes this one. m_nPlayedTime still holds the previous
            // time during the call.
            if (m_pfnPlayCallBack != nullptr) m_pfnPlayCallBack(m_nHandle, pending_time, m_pUser);
            m_nPlayedTime = pending_time;
        }
        current.reset();
        // Reset only once a picture was shown; a unit that failed to decode never gets here.
        if (m_bStep.load()) zolp::reset_event(m_hStepEvent);
    }
}
