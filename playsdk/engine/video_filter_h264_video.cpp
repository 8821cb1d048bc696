// VideoFilterH264: the video loop (decode, pace, draw, call back) on the video thread.
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/clock.h"
#include "platform/sync.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/formats/recording_format.h"
#include "playsdk/support/event_hub.h"

int VideoFilterH264::DecodeVideo(AVFrame* pFrame, const unsigned char* pBuf, int nLen, int* pWidth,
                                 int* pHeight, int* pPixFmt) {
    if (!m_bStarted.load() || !m_pCodecCtx) return 0;
    return m_pictures.Decode(m_pCodecCtx.get(), pFrame, pBuf, nLen, pWidth, pHeight, pPixFmt);
}

bool VideoFilterH264::ConvertToBottomUp(const AVFrame* pFrame, int nFormat, int nWidth, int nHeight,
                                        std::vector<unsigned char>& out) {
    return m_pictures.ToBottomUp(pFrame, nFormat, nWidth, nHeight, out);
}

// One pass: take a unit and classify it (audio plays at once; after the end-of-stream unit
// nothing is taken until the queue is cleared, as a reposition does), decode it into the
// pending picture, wait until it is due, show it. A pause or a step that
// has not come yet holds the loop where it is, asleep until a control call, and drawing the
// picture on show again only when the window lost it.
void VideoFilterH264::VideoLoop() {
    zolp::pace::Schedule schedule(*m_clock);
    zolp::pace::MeasuredRate measured;
    // The decoder fills `frame`; the picture waiting to be shown is swapped into
    // `pending.picture`, and once shown it becomes the last picture. No copy, and no
    // conversion until it is drawn.
    AVFramePtr frame = m_decoder.MakeFrame();
    std::unique_ptr<tag_Data_H264> current;  // the unit being shown; its head below
    tag_FRAMEHEAD head{};
    struct Pending {
        AVFramePtr picture;
        bool ready = false;
        int width = 0;
        int height = 0;
        uint32_t time = 0;
        int64_t ms = 0;
    } pending;
    // Picture times: the next video unit's, and the current unit's (see SetTimeOrigin).
    bool first_unit = true;
    int64_t unit_ms = m_nOriginMs;
    int64_t last_ms = m_nOriginMs;
    // The reposition being served: requests from before the start do not count.
    uint64_t seek_gen = m_nStartSeekGen;
    SeekRequest seek;
    bool want_key = false;  // units are dropped until the request's key frame
    // A move's mark came (PushMoved): the first unit of its key frame's second restarts the
    // picture times from the key frame's.
    bool moved = false;
    uint32_t moved_sec = 0;
    int64_t moved_ms = 0;
    bool seeking = false;                   // decoding towards seek.target_ms without showing
    std::shared_ptr<CGroupClock> in_group;  // the group clock followed, if any
    double shown_at = 0;                    // its reading at the last picture shown
    // While the group is paused, a member first goes on to the picture for the group's time
    // (the group may stop just after a picture fell due); then, or after a reposition, it holds.
    bool settled = false;
    pending.picture = m_decoder.MakeFrame();

    // A unit popped after a reposition was asked for is that reposition's (the read loop feeds
    // from the new place once the request is made): it waits here, under the generation it
    // came in, until the loop has taken the request, and is then the first unit taken.
    std::unique_ptr<tag_Data_H264> carried;
    uint64_t carried_gen = 0;

    // kMoved: a move's mark, which ends a reposition still on its way to its target;
    // kEndMark: a recording's end (its event is sent).
    enum class Take { kNone, kDropped, kEnd, kEndMark, kMoved, kTaken, kRenewed };
    // The Clear count when the end-of-stream unit was taken; a later Clear ends the wait.
    bool ended = false;
    uint32_t clears_at_end = 0;
    bool seek_pending = false;  // a seek marker came: the next picture shown reports it
    unsigned flushed = m_nFlush.load();
    // The next unit from the queue, its head read with the format's Parse.
    auto take_unit = [&]() {
        // Read before the pop: a Clear that could have removed the unit counts after it.
        const uint32_t clears = m_nClears.load();
        if (carried) {
            current = std::move(carried);
            if (current->nSerial != m_nClears.load()) {
                current.reset();
                return Take::kDropped;
            }
        } else {
            current.reset(m_videoQueue.PopBuff(false));
            if (!current) return Take::kNone;
            m_room.notify();
            // Read before a Clear that came after it: the old position's, however late it came
            // in (a read loop may offer the unit it holds just as the position moves).
            if (current->nSerial != m_nClears.load()) {
                current.reset();
                return Take::kDropped;
            }
            // Read after the pop: a request made before the unit was queued is seen here.
            const uint64_t gen = m_nSeekGen.load();
            if (gen != seek_gen) {
                carried = std::move(current);
                carried_gen = gen;
                return Take::kRenewed;
            }
        }
        if (current->nLen == 0 && (current->nType == kMarkSeek || current->nType == kMarkEnd)) {
            if (current->nType == kMarkSeek)
                seek_pending = true;
            else
                zolp::events::Emit(GetHandle(), ZOLP_EVENT_END_OF_STREAM,
                                   static_cast<long>(m_nPlayedTime.load()), nullptr);
            const bool end = current->nType == kMarkEnd;
            current.reset();
            return end ? Take::kEndMark : Take::kDropped;
        }
        if (current->nType == kMarkTime && current->nLen == static_cast<int>(sizeof(int64_t))) {
            std::memcpy(&last_ms, current->pBuf, sizeof(last_ms));
            first_unit = true;
            current.reset();
            return Take::kDropped;
        }
        if (current->nType == kMarkMoved &&
            current->nLen == static_cast<int>(sizeof(moved_sec) + sizeof(moved_ms))) {
            std::memcpy(&moved_sec, current->pBuf, sizeof(moved_sec));
            std::memcpy(&moved_ms, current->pBuf + sizeof(moved_sec), sizeof(moved_ms));
            moved = true;
            want_key = false;  // the file left the reposition's key frame behind
            current.reset();
            return Take::kMoved;
        }
        if (current->nLen < kHeadBytes) {
            current.reset();
            return Take::kDropped;
        }
        head = tag_FRAMEHEAD::Parse(current->pBuf);
        if (head.stream_kind == zolp::rec::kStreamVideo) {
            if (head.length == static_cast<uint32_t>(kHeadBytes)) {
                current.reset();
                clears_at_end = clears;
                return Take::kEnd;
            }
            measured.add_unit(head.time, head.frame_rate);
        }
        if (want_key) {
            if (head.stream_kind != zolp::rec::kStreamVideo ||
                head.frame_code != zolp::rec::kFrameCodeKey || head.time != seek.key_sec) {
                current.reset();
                return Take::kDropped;
            }
            want_key = false;
            first_unit = true;
            last_ms = seek.key_ms;
        }
        // Units that were on their way before the move still count on from the old position;
        // the move's key frame is the first unit of its second after the mark.
        if (moved && head.time == moved_sec) {
            moved = false;
            first_unit = true;
            last_ms = moved_ms;
        }
        if (head.stream_kind == zolp::rec::kStreamVideo) {
            unit_ms = first_unit ? last_ms : last_ms + head.interval;
            last_ms = unit_ms;
            first_unit = false;
        }
        // At the two fastest levels only key frames go on, of every stream kind; a reposition
        // decodes every picture up to its target.
        if (!seeking && m_nSpeed.load() >= 3 && head.frame_code != zolp::rec::kFrameCodeKey) {
            current.reset();
            return Take::kDropped;
        }
        return Take::kTaken;
    };
    // The current unit's picture, decoded once, with the surface fitted to it.
    auto decode = [&]() {
        int width = 0, height = 0, format = 0;
        if (!frame || !pending.picture ||
            DecodeVideo(frame.get(), current->pBuf + kHeadBytes, current->nLen - kHeadBytes, &width,
                        &height, &format) != 1)
            return false;
        std::swap(frame, pending.picture);
        {
            CSWSingleLock lock(&m_csPicture, TRUE);
            m_surface.Fit(width, height);
        }
        pending.ready = true;
        pending.width = width;
        pending.height = height;
        pending.time = head.time;
        pending.ms = unit_ms;
        return true;
    };
    // Shows the pending picture: the one of a reposition's target, or one that is due.
    auto show_pending = [&]() {
        ShowPicture(pending.picture, pending.width, pending.height);
        if (!pending.picture) pending.picture = m_decoder.MakeFrame();
        pending.ready = false;
        PlayCallBack callback;
        void* user;
        long handle;
        {
            std::lock_guard<std::mutex> lock(m_csCallBack);
            callback = m_pfnPlayCallBack;
            user = m_pUser;
            handle = m_nHandle;
        }
        if (callback != nullptr) callback(handle, pending.time, user);
        m_nPlayedTime = pending.time;
        m_nShownMs = pending.ms;
    };
    // Ends a reposition with a target: its picture is shown, and the schedule starts again
    // from it, so the next picture is due one interval later.
    auto end_seek = [&]() {
        if (pending.ready) show_pending();
        seeking = false;
        settled = true;
        schedule.Restart();
        SeekShown(seek.gen, m_nShownMs.load());
    };
    // Idle waits of kIdleWaitMs in a row while decoding towards a target; with the end marked,
    // a second of them ends the reposition.
    constexpr int kMarkedEndIdlePasses = 20;
    int seek_idle = 0;
    // One pass of a reposition with a target: false when the loop goes on as usual with the
    // current unit (the first after the target picture).
    auto seek_pass = [&](uint64_t mark) {
        if (!current) {
            const Take taken = take_unit();
            if (taken == Take::kNone) {
                // Nothing more comes for now: a pause in the units is taken for the end (where
                // the end is marked, only a long one: a file cut inside its last record marks
                // none), and the picture decoded last is the one at or before the target.
                if (!m_wake.wait_for(mark, kIdleWaitMs) && pending.ready &&
                    (!m_bEndMarked || ++seek_idle >= kMarkedEndIdlePasses))
                    end_seek();
                return true;
            }
            seek_idle = 0;
            if (taken == Take::kEndMark) {
                // The end of a recording before the target: the picture decoded last is the
                // one. An end marked before the key frame came is the old position's.
                if (!want_key) end_seek();
                return true;
            }
            if (taken == Take::kEnd) {
                // The end before the target: the picture decoded last is the one.
                end_seek();
                ended = true;
                return true;
            }
            if (taken == Take::kMoved) {
                // The file moved on before the target came: the picture decoded last is shown.
                end_seek();
                return true;
            }
            if (taken == Take::kDropped || taken == Take::kRenewed) return true;
        }
        if (current->nType == zolp::rec::kStreamAudio) {
            current.reset();
            return true;
        }
        if (unit_ms > seek.target_ms && pending.ready) {
            end_seek();
            return false;
        }
        // A target before the key frame's picture shows the key frame's.
        const bool last = unit_ms >= seek.target_ms;
        if (decode() && seek.keep) {
            CSWSingleLock lock(&m_csPicture, TRUE);
            m_cache.Add(pending.picture.get(), pending.ms);
        }
        current.reset();
        if (last && pending.ready) end_seek();
        return true;
    };

    while (m_videoThread.IsRunning()) {
        // Taken before the flags are read: a change after this ends the waits below at once.
        const uint64_t mark = m_wake.mark();
        if (m_nSeekGen.load() != seek_gen) {
            seek = TakeSeekRequest();
            seek_gen = seek.gen;
            // A unit carried for a request that a newer one replaced belongs to neither.
            if (carried && carried_gen != seek_gen) carried.reset();
            current.reset();
            pending.ready = false;
            ended = false;
            moved = false;  // the reposition's own key frame gives the times from here
            seek_idle = 0;
            want_key = true;
            seeking = seek.target_ms >= 0;
            if (!seeking) schedule.Restart();
        }
        if (seeking) {
            if (seek_pass(mark) || seeking) continue;
        }
        if (ended) {
            if (m_nClears.load() == clears_at_end) {
                RedrawIfLost();
                m_wake.wait_for(mark, kIdleWaitMs);  // Clear ends it
                continue;
            }
            ended = false;
        }
        const bool paused = m_bPause.load();
        if (paused) {
            const std::shared_ptr<CGroupClock> held = std::atomic_load(&m_group);
            if (settled || !held || !held->Paused()) {
                schedule.Paused();
                // The window keeps the last picture: it is drawn again when the window lost it.
                RedrawIfLost();
                m_wake.wait_for(mark, kIdleWaitMs);
                continue;
            }
        } else {
            settled = false;
            schedule.Resumed();
        }
        // A reposition while paused: what the loop holds belongs to the old position.
        if (m_nFlush.load() != flushed) {
            flushed = m_nFlush.load();
            current.reset();
            pending.ready = false;
        }

        if (!current) {
            const Take taken = take_unit();
            if (taken == Take::kNone) {
                settled = paused;                    // nothing more to catch up with
                m_wake.wait_for(mark, kIdleWaitMs);  // InputVideo ends it
                continue;
            }
            if (taken == Take::kEnd) {
                ended = true;
                zolp::events::Emit(GetHandle(), ZOLP_EVENT_END_OF_STREAM,
                                   static_cast<long>(m_nPlayedTime.load()), nullptr);
                continue;
            }
            if (taken == Take::kDropped || taken == Take::kRenewed || taken == Take::kMoved ||
                taken == Take::kEndMark)
                continue;
        }
        if (current->nType == zolp::rec::kStreamAudio) {
            if (m_bSound.load() && !m_bPauseAfterStep.load() && !paused)
                PlayAudioUnit(current->pBuf, current->nLen);
            current.reset();
            continue;
        }

        if (m_bStep.load()) {
            schedule.StepBegan();
            if (!WaitStep(m_hStepEvent, m_videoThread)) {
                RedrawIfLost();
                continue;
            }
            // A move while paused came during the wait: the unit held is from before it, and
            // the next pass drops it, so the step shows the sought picture.
            if (m_nFlush.load() != flushed) continue;
        }
        if (!m_bStep.load()) schedule.StepEnded();

        if (!pending.ready && !decode()) {
            current.reset();
            pending.ready = false;
            continue;
        }

        // A member of a group shows its picture when the group's time reaches it.
        const std::shared_ptr<CGroupClock> group = std::atomic_load(&m_group);
        if (group != in_group) {
            in_group = group;
            schedule.Restart();
        }
        if (paused && !group) continue;  // it left the group: the next pass holds
        if (group && !m_bStep.load()) {
            const double now = group->Now();
            const double picture_ms = zolp::pace::frame_interval(head.frame_rate, 0, measured.rate);
            const double ms = static_cast<double>(pending.ms);
            const CGroupClock::Decision decision =
                paused ? group->DecideHeld(ms, picture_ms, now - shown_at)
                       : group->Decide(now, ms, picture_ms, now - shown_at);
            if (decision == CGroupClock::Decision::kWait) {
                if (paused) {
                    settled = true;  // at the group's picture: the next pass holds
                    continue;
                }
                m_clock->WaitUntil(
                    std::min(group->DueAt(static_cast<double>(pending.ms)), now + kIdleWaitMs),
                    m_wake, mark);
                continue;
            }
            if (decision == CGroupClock::Decision::kDrop) {
                pending.ready = false;
                current.reset();
                ++m_nGroupDrops;
                continue;
            }
            shown_at = now;
            schedule.Restart();
        }
        const int interval =
            zolp::pace::frame_interval(head.frame_rate, m_nSpeed.load(), measured.rate);
        if (!group && !schedule.Due(interval, m_bStep.load())) {
            // Asleep until the picture is due; a control call or a stop ends it sooner.
            m_clock->WaitUntil(schedule.DueAt(interval), m_wake, mark);
            continue;
        }

        if (pending.ready) {
            show_pending();
            // Playing on leaves the kept pictures behind.
            if (m_nSeekGen.load() == seek_gen) {
                CSWSingleLock lock(&m_csPicture, TRUE);
                m_cache.Clear();
                m_bDetached = false;
            }
            if (seek_pending) {
                seek_pending = false;
                zolp::events::Emit(GetHandle(), ZOLP_EVENT_SEEK_DONE,
                                   static_cast<long>(m_nPlayedTime.load()), nullptr);
            }
            if (m_bPauseAfterStep.exchange(false)) {
                m_bPause = true;
                m_bStep = false;
            }
        }
        current.reset();
        if (m_bStep.load()) zolp::reset_event(m_hStepEvent);
    }
}
