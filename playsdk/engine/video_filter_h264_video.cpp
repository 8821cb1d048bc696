// VideoFilterH264: the video loop (decode, pace, draw, call back) on the video thread.
//
// One pass: look at the position serial (a new one resets the loop's state), serve a
// reposition with a target, hold while paused, take a unit (sound plays at once), wait for a
// single step, decode the unit into the pending picture, follow the group's clock or pace,
// show. A pause, a step that has not come yet or an empty queue holds the loop where it is,
// asleep until a control call, a unit or a stop, drawing the picture on show again only when
// the window lost it.
#include <algorithm>
#include <utility>

#include "platform/clock.h"
#include "platform/sync.h"
#include "playsdk/decode/unreferenced_picture.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/formats/recording_format.h"
#include "playsdk/support/event_hub.h"

int VideoFilterH264::DecodeVideo(AVFrame* pFrame, const unsigned char* pBuf, int nLen, int* pWidth,
                                 int* pHeight, int* pPixFmt) {
    if (!m_bStarted.load() || !m_pCodecCtx) return 0;
    return m_pictures.Decode(m_pCodecCtx.get(), pFrame, pBuf, nLen, pWidth, pHeight, pPixFmt);
}

void VideoFilterH264::ApplyEconomy() {
    if (!m_pCodecCtx) return;
    // The size of the pictures decoded so far (0 before the first): the next is taken to be
    // of the same size.
    const int nWidth = m_pCodecCtx->width, nHeight = m_pCodecCtx->height;
    const int mode = m_nEconomy.load();
    bool small = false;
    if (mode != ZOLP_ECONOMY_OFF && nWidth > 0 && nHeight > 0) {
        CSWSingleLock lock(&m_csPicture, TRUE);
        const int w = m_surface.ClientWidth(), h = m_surface.ClientHeight();
        small = w > 0 && h > 0 && 2 * w <= nWidth && 2 * h <= nHeight;
    }
    AVDiscard skip = AVDISCARD_DEFAULT;
    if (small) skip = mode == ZOLP_ECONOMY_ALL ? AVDISCARD_ALL : AVDISCARD_NONREF;
    m_pCodecCtx->skip_loop_filter = skip;
}

bool VideoFilterH264::ConvertToBottomUp(const AVFrame* pFrame, int nFormat, int nWidth, int nHeight,
                                        std::vector<unsigned char>& out) {
    return m_pictures.ToBottomUp(pFrame, nFormat, nWidth, nHeight, out);
}

class VideoFilterH264::VideoLoop {
public:
    explicit VideoLoop(VideoFilterH264& filter);
    void Run();

private:
    // What a take found. kMoved: a move's mark, which ends a reposition still on its way to its
    // target; kEnd: the end of the stream (its event is sent).
    enum class Take { kNone, kDropped, kEnd, kMoved, kTaken };
    // The picture decoded and waiting to be shown.
    struct Pending {
        AVFramePtr picture;
        bool ready = false;
        int width = 0;
        int height = 0;
        uint32_t time = 0;
        int64_t ms = 0;
    };
    // The loop's state. What belongs to one position is set again by Reset.
    struct State {
        State(PaceClock& clock, bool h265) : schedule(clock), unreferenced(h265) {}
        zolp::pace::Schedule schedule;      // when the next picture is due
        zolp::pace::MeasuredRate measured;  // the frame rate the units' times give
        uint32_t serial = 0;                // the position served; units of any other are dropped
        SeekRequest seek;                   // the reposition by time of this serial, if any
        bool want_key = false;              // units are dropped until the request's key frame
        bool seeking = false;               // decoding towards seek.target_ms without showing
        int seek_idle = 0;                  // idle waits in a row while seeking
        bool seek_pending = false;          // a seek's mark came: the next picture shown reports it
        // A move's mark came (PushMoved): the first unit of its key frame's second restarts
        // the picture times from the key frame's.
        bool moved = false;
        uint32_t moved_sec = 0;
        int64_t moved_ms = 0;
        // Picture times: the next video unit's, and the current unit's (see SetTimeOrigin).
        bool first_unit = true;
        int64_t unit_ms = 0;
        int64_t last_ms = 0;
        std::unique_ptr<zolp::Unit> current;  // the unit being shown; its head below
        tag_FRAMEHEAD head{};
        // The decoder fills `frame`; the picture waiting to be shown is swapped into
        // `pending.picture`, and once shown it becomes the last picture: no copy, and no
        // conversion until it is drawn.
        AVFramePtr frame;
        Pending pending;
        std::shared_ptr<GroupClock> in_group;  // the group clock followed, if any
        double shown_at = 0;                   // its reading at the last picture shown
        // While the group is paused, a member first goes on to the picture for the group's
        // time (the group may stop just after a picture fell due); then, or after a
        // reposition, it holds.
        bool settled = false;
        // Tells the pictures no later one refers to, which may go undecoded when dropped.
        zolp::decode::UnreferencedPicture unreferenced;
    };
    // Idle waits of kIdleWaitMs in a row while decoding towards a target; with the end marked,
    // a second of them ends the reposition.
    static constexpr int kMarkedEndIdlePasses = 20;

    // Position: a new serial drops what the loop holds and takes the serial's request.
    bool Renew();
    void Reset(uint32_t serial, const SeekRequest& request);
    // Take: the next unit of this serial from the queue, classified, its head read.
    Take TakeUnit();
    Take ReadControl();
    Take ReadFrame();
    // Serve a reposition with a target: true when the pass is done.
    bool ServeSeek(uint64_t mark);
    void EndSeek();
    // Hold while paused, or take a unit to play: true when the pass is done.
    bool Hold(bool paused, uint64_t mark);
    bool TakeToPlay(bool paused, uint64_t mark);
    // Step: wait for a single step; true when the pass is done.
    bool WaitForStep(uint64_t mark);
    // Nothing is due: asleep until a control, a unit, a reposition or a stop, looking at the
    // window now and then while a picture is on show.
    void Idle(uint64_t mark);
    // A picture the group would drop anyway, and that no later picture refers to, is dropped
    // before it is decoded; true when it was.
    bool DropUndecoded(bool paused);
    bool Decode();
    // Follow the group: show, wait or drop by the group's time; true when the pass is done.
    bool FollowGroup(const std::shared_ptr<GroupClock>& group, bool paused, uint64_t mark);
    // Pace: true when the picture is not due yet (the loop slept towards it).
    bool Pace(const std::shared_ptr<GroupClock>& group, uint64_t mark);
    // Show: the pending picture, its callback and events.
    void ShowPending();
    void Show();

    VideoFilterH264& f_;
    State s_;
};

unsigned VideoFilterH264::VideoThreadProc(void* pArg) {
    VideoLoop(*static_cast<VideoFilterH264*>(pArg)).Run();
    return 0;
}

VideoFilterH264::VideoLoop::VideoLoop(VideoFilterH264& filter)
    : f_(filter), s_(*filter.m_clock, filter.m_bH265) {
    // Repositions asked for before the start do not count: the loop begins at the start's
    // serial with no request.
    s_.serial = f_.m_nStartSerial;
    s_.unit_ms = f_.m_nOriginMs;
    s_.last_ms = f_.m_nOriginMs;
    s_.frame = f_.m_decoder.MakeFrame();
    s_.pending.picture = f_.m_decoder.MakeFrame();
}

void VideoFilterH264::VideoLoop::Run() {
    for (;;) {
        // Taken before the flags are read, the running flag too: a change after this (a stop
        // notifies after it clears the flag) ends the waits below at once.
        const uint64_t mark = f_.m_wake.mark();
        if (!f_.m_videoThread.IsRunning()) break;
        ++f_.m_nVideoPasses;
        // Read before the serial: a reposition that ends a pause starts its serial first.
        const bool paused = f_.m_bPause.load();
        Renew();
        if (s_.seeking && (ServeSeek(mark) || s_.seeking)) continue;
        if (Hold(paused, mark)) continue;
        if (!s_.current && !TakeToPlay(paused, mark)) continue;
        if (s_.current->kind == zolp::UnitKind::kAudio) {
            if (f_.m_bSound.load() && !f_.m_bPauseAfterStep.load() && !paused)
                f_.PlayAudioUnit(s_.current->bytes.data(),
                                 static_cast<int>(s_.current->bytes.size()));
            s_.current.reset();
            continue;
        }
        if (WaitForStep(mark)) continue;
        if (!s_.pending.ready && DropUndecoded(paused)) continue;
        if (!s_.pending.ready && !Decode()) {
            s_.current.reset();
            continue;
        }
        const std::shared_ptr<GroupClock> group = std::atomic_load(&f_.m_group);
        if (group != s_.in_group) {
            s_.in_group = group;
            s_.schedule.Restart();
        }
        if (paused && !group) continue;  // it left the group: the next pass holds
        if (FollowGroup(group, paused, mark)) continue;
        if (Pace(group, mark)) continue;
        Show();
    }
}

// ---- Position ----

bool VideoFilterH264::VideoLoop::Renew() {
    if (f_.m_nSerial.load() == s_.serial) return false;
    const Position position = f_.TakePosition();
    Reset(position.serial, position.request);
    return true;
}

void VideoFilterH264::VideoLoop::Reset(uint32_t serial, const SeekRequest& request) {
    s_.serial = serial;
    // What the loop holds, and the marks it follows, belong to the old position.
    s_.current.reset();
    s_.pending.ready = false;
    s_.moved = false;
    s_.seek_pending = false;
    s_.seek_idle = 0;
    // A position without a request (Clear) ends one on its way; its own marks give the times.
    const bool requested = request.serial == serial;
    s_.seek = requested ? request : SeekRequest{};
    s_.want_key = requested;
    s_.seeking = requested && request.target_ms >= 0;
    if (requested && !s_.seeking) s_.schedule.Restart();
}

// ---- Take ----

VideoFilterH264::VideoLoop::Take VideoFilterH264::VideoLoop::TakeUnit() {
    s_.current.reset(f_.m_videoQueue.PopBuff(false));
    if (!s_.current) return Take::kNone;
    f_.m_room.notify();
    // A unit of a serial the loop has not served yet: its reposition's, taken first (a read
    // loop feeds from the new place at once). A unit of an older serial is the old position's,
    // however late it came in.
    if (s_.current->serial != s_.serial) {
        std::unique_ptr<zolp::Unit> unit = std::move(s_.current);
        Renew();
        if (unit->serial != s_.serial) return Take::kDropped;
        s_.current = std::move(unit);
    }
    return s_.current->IsFrame() ? ReadFrame() : ReadControl();
}

VideoFilterH264::VideoLoop::Take VideoFilterH264::VideoLoop::ReadControl() {
    const zolp::Unit control = std::move(*s_.current);
    s_.current.reset();
    switch (control.kind) {
        case zolp::UnitKind::kSeekDone:
            s_.seek_pending = true;
            return Take::kDropped;
        case zolp::UnitKind::kEnd:
            zolp::events::Emit(f_.GetHandle(), ZOLP_EVENT_END_OF_STREAM,
                               static_cast<long>(f_.m_nPlayedTime.load()), nullptr);
            return Take::kEnd;
        case zolp::UnitKind::kTime:
            s_.last_ms = control.stamp.ms;
            s_.first_unit = true;
            return Take::kDropped;
        case zolp::UnitKind::kMoved:
            s_.moved_sec = control.stamp.second;
            s_.moved_ms = control.stamp.ms;
            s_.moved = true;
            s_.want_key = false;  // the file left the reposition's key frame behind
            return Take::kMoved;
        default:
            return Take::kDropped;
    }
}

VideoFilterH264::VideoLoop::Take VideoFilterH264::VideoLoop::ReadFrame() {
    const zolp::Unit& unit = *s_.current;
    if (unit.bytes.size() < static_cast<size_t>(kHeadBytes)) {
        s_.current.reset();
        return Take::kDropped;
    }
    const tag_FRAMEHEAD& head = s_.head = tag_FRAMEHEAD::Parse(unit.bytes.data());
    const bool video = head.stream_kind == zolp::rec::kStreamVideo;
    if (video) s_.measured.add_unit(head.time, head.frame_rate);
    if (s_.want_key) {
        if (!video || !unit.key || head.time != s_.seek.key_sec) {
            s_.current.reset();
            return Take::kDropped;
        }
        s_.want_key = false;
        s_.first_unit = true;
        s_.last_ms = s_.seek.key_ms;
    }
    // Units that were on their way before the move still count on from the old position;
    // the move's key frame is the first unit of its second after the mark.
    if (s_.moved && head.time == s_.moved_sec) {
        s_.moved = false;
        s_.first_unit = true;
        s_.last_ms = s_.moved_ms;
    }
    if (video) {
        s_.unit_ms = s_.first_unit ? s_.last_ms : s_.last_ms + head.interval;
        s_.last_ms = s_.unit_ms;
        s_.first_unit = false;
    }
    // At the two fastest levels only key frames go on, of every stream kind; a reposition
    // decodes every picture up to its target.
    if (!s_.seeking && f_.m_nSpeed.load() >= 3 && !unit.key) {
        s_.current.reset();
        return Take::kDropped;
    }
    return Take::kTaken;
}

// ---- Serve a reposition with a target ----

bool VideoFilterH264::VideoLoop::ServeSeek(uint64_t mark) {
    if (!s_.current) {
        const Take taken = TakeUnit();
        // A unit of a newer position without a target: the next pass plays it.
        if (!s_.seeking) return true;
        switch (taken) {
            case Take::kNone:
                // Nothing more comes for now: a pause in the units is taken for the end (where
                // the end is marked, only a long one: a file cut inside its last record marks
                // none), and the picture decoded last is the one at or before the target.
                if (!f_.m_wake.wait_for(mark, kIdleWaitMs) && s_.pending.ready &&
                    (!f_.m_bEndMarked || ++s_.seek_idle >= kMarkedEndIdlePasses))
                    EndSeek();
                return true;
            case Take::kEnd:    // the end before the target: the picture decoded last is the one
            case Take::kMoved:  // the file moved on before the target came: the same
                s_.seek_idle = 0;
                EndSeek();
                return true;
            case Take::kDropped:
                s_.seek_idle = 0;
                return true;
            case Take::kTaken:
                s_.seek_idle = 0;
                break;
        }
    }
    if (s_.current->kind == zolp::UnitKind::kAudio) {
        s_.current.reset();
        return true;
    }
    if (s_.unit_ms > s_.seek.target_ms && s_.pending.ready) {
        EndSeek();
        return false;  // the pass goes on with the first unit after the target
    }
    // A target before the key frame's picture shows the key frame's.
    const bool last = s_.unit_ms >= s_.seek.target_ms;
    if (Decode() && s_.seek.keep) {
        CSWSingleLock lock(&f_.m_csPicture, TRUE);
        f_.m_cache.Add(s_.pending.picture.get(), s_.pending.ms);
    }
    s_.current.reset();
    if (last && s_.pending.ready) EndSeek();
    return true;
}

// Ends a reposition with a target: its picture is shown, and the schedule starts again from it,
// so the next picture is due one interval later.
void VideoFilterH264::VideoLoop::EndSeek() {
    if (s_.pending.ready) ShowPending();
    s_.seeking = false;
    s_.settled = true;
    s_.schedule.Restart();
    f_.SeekShown(s_.serial, f_.m_nShownMs.load());
}

// ---- Hold or step ----

bool VideoFilterH264::VideoLoop::Hold(bool paused, uint64_t mark) {
    if (!paused) {
        s_.settled = false;
        s_.schedule.Resumed();
        return false;
    }
    const std::shared_ptr<GroupClock> held = std::atomic_load(&f_.m_group);
    if (!s_.settled && held && held->Paused()) return false;  // on to the group's picture
    s_.schedule.Paused();
    Idle(mark);
    return true;
}

bool VideoFilterH264::VideoLoop::TakeToPlay(bool paused, uint64_t mark) {
    const Take taken = TakeUnit();
    if (taken == Take::kNone) {
        // Nothing more to catch up with; InputVideo, a control call or a reposition ends the
        // wait. Meanwhile (also at the end) the window keeps the last picture.
        s_.settled = paused;
        Idle(mark);
    }
    // The first unit of a reposition with a target, which came after this pass looked for one:
    // the next pass serves it as the reposition's.
    return taken == Take::kTaken && !s_.seeking;
}

void VideoFilterH264::VideoLoop::Idle(uint64_t mark) {
    // The window keeps the last picture: it is drawn again when the window lost it.
    f_.RedrawIfLost();
    if (f_.HasLastPicture())
        f_.m_wake.wait_for(mark, kWindowCheckMs);
    else
        f_.m_wake.wait(mark);  // nothing on show, nothing to keep
}

bool VideoFilterH264::VideoLoop::WaitForStep(uint64_t mark) {
    if (f_.m_bStep.load()) {
        s_.schedule.StepBegan();
        // OneByOne sets the event before it wakes the loop, so a step that comes after this
        // look ends the wait below at once.
        if (!StepCame(f_.m_hStepEvent)) {
            Idle(mark);
            return true;
        }
        // A move while paused came during the wait: the unit held is from before it, and the
        // next pass drops it, so the step shows the sought picture.
        if (f_.m_nSerial.load() != s_.serial) return true;
    }
    if (!f_.m_bStep.load()) s_.schedule.StepEnded();
    return false;
}

bool VideoFilterH264::VideoLoop::DropUndecoded(bool paused) {
    const zolp::Unit& unit = *s_.current;
    const unsigned char* coded = unit.bytes.data() + kHeadBytes;
    const size_t coded_size = unit.bytes.size() - kHeadBytes;
    // Key frames carry the parameter sets the check needs; they are never dropped undecoded.
    if (unit.key) {
        s_.unreferenced.Check(coded, coded_size);
        return false;
    }
    const std::shared_ptr<GroupClock> group = std::atomic_load(&f_.m_group);
    if (!group || group != s_.in_group || paused || f_.m_bStep.load()) return false;
    const double now = group->Now();
    const double picture_ms = zolp::pace::frame_interval(s_.head.frame_rate, 0, s_.measured.rate);
    if (group->Decide(now, static_cast<double>(s_.unit_ms), picture_ms, now - s_.shown_at) !=
            GroupClock::Decision::kDrop ||
        !s_.unreferenced.Check(coded, coded_size))
        return false;
    s_.current.reset();
    ++f_.m_nGroupDrops;
    ++f_.m_nUndecodedDrops;
    return true;
}

// The current unit's picture, decoded once, with the surface fitted to it.
bool VideoFilterH264::VideoLoop::Decode() {
    int width = 0, height = 0, format = 0;
    const std::vector<unsigned char>& bytes = s_.current->bytes;
    f_.ApplyEconomy();
    if (!s_.frame || !s_.pending.picture ||
        f_.DecodeVideo(s_.frame.get(), bytes.data() + kHeadBytes,
                       static_cast<int>(bytes.size()) - kHeadBytes, &width, &height, &format) != 1)
        return false;
    std::swap(s_.frame, s_.pending.picture);
    {
        CSWSingleLock lock(&f_.m_csPicture, TRUE);
        f_.m_surface.Fit(width, height);
    }
    s_.pending.ready = true;
    s_.pending.width = width;
    s_.pending.height = height;
    s_.pending.time = s_.head.time;
    s_.pending.ms = s_.unit_ms;
    return true;
}

// ---- Follow the group, pace ----

// A member of a group shows its picture when the group's time reaches it.
bool VideoFilterH264::VideoLoop::FollowGroup(const std::shared_ptr<GroupClock>& group, bool paused,
                                             uint64_t mark) {
    if (!group || f_.m_bStep.load()) return false;
    const double now = group->Now();
    const double picture_ms = zolp::pace::frame_interval(s_.head.frame_rate, 0, s_.measured.rate);
    const double ms = static_cast<double>(s_.pending.ms);
    const GroupClock::Decision decision =
        paused ? group->DecideHeld(ms, picture_ms, now - s_.shown_at)
               : group->Decide(now, ms, picture_ms, now - s_.shown_at);
    if (decision == GroupClock::Decision::kWait) {
        if (paused) {
            s_.settled = true;  // at the group's picture: the next pass holds
            return true;
        }
        f_.m_clock->WaitUntil(std::min(group->DueAt(ms), now + kIdleWaitMs), f_.m_wake, mark);
        return true;
    }
    if (decision == GroupClock::Decision::kDrop) {
        s_.pending.ready = false;
        s_.current.reset();
        ++f_.m_nGroupDrops;
        return true;
    }
    s_.shown_at = now;
    s_.schedule.Restart();
    return false;
}

bool VideoFilterH264::VideoLoop::Pace(const std::shared_ptr<GroupClock>& group, uint64_t mark) {
    if (group) return false;
    const int interval =
        zolp::pace::frame_interval(s_.head.frame_rate, f_.m_nSpeed.load(), s_.measured.rate);
    if (s_.schedule.Due(interval, f_.m_bStep.load())) return false;
    // Asleep until the picture is due; a control call or a stop ends it sooner.
    f_.m_clock->WaitUntil(s_.schedule.DueAt(interval), f_.m_wake, mark);
    return true;
}

// ---- Show ----

// Shows the pending picture: the one of a reposition's target, or one that is due.
void VideoFilterH264::VideoLoop::ShowPending() {
    Pending& pending = s_.pending;
    f_.ShowPicture(pending.picture, pending.width, pending.height);
    if (!pending.picture) pending.picture = f_.m_decoder.MakeFrame();
    pending.ready = false;
    PlayCallBack callback;
    void* user;
    long handle;
    {
        std::lock_guard<std::mutex> lock(f_.m_csCallBack);
        callback = f_.m_pfnPlayCallBack;
        user = f_.m_pUser;
        handle = f_.m_nHandle;
    }
    if (callback != nullptr) callback(handle, pending.time, user);
    f_.m_nPlayedTime = pending.time;
    f_.m_nShownMs = pending.ms;
}

void VideoFilterH264::VideoLoop::Show() {
    if (s_.pending.ready) {
        ShowPending();
        // Playing on leaves the kept pictures behind.
        if (f_.m_nSerial.load() == s_.serial) {
            CSWSingleLock lock(&f_.m_csPicture, TRUE);
            f_.m_cache.Clear();
            f_.m_bDetached = false;
        }
        if (s_.seek_pending) {
            s_.seek_pending = false;
            zolp::events::Emit(f_.GetHandle(), ZOLP_EVENT_SEEK_DONE,
                               static_cast<long>(f_.m_nPlayedTime.load()), nullptr);
        }
        if (f_.m_bPauseAfterStep.exchange(false)) {
            f_.m_bPause = true;
            f_.m_bStep = false;
        }
    }
    s_.current.reset();
    if (f_.m_bStep.load()) zolp::reset_event(f_.m_hStepEvent);
}
