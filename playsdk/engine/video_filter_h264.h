// VideoFilterH264: the decoder-renderer of a player. It takes frame units (a 56-byte
// tag_FRAMEHEAD and the coded bytes) from its owner's read loop, decodes the video with FFmpeg,
// paces and draws the pictures into the owner's window, and plays the sound.
//
// Threads: the control operations and the inputs run on the callers' threads (the API thread
// under the player's call lock, and the player's read thread); the video loop and the audio loop
// run on the object's own two CWorkThreads. The flags m_bPause, m_bStep, m_bSound and m_nSpeed
// are written by the control operations and read by the loops at every pass; the control
// operations and InputVideo notify m_wake so that a video loop asleep until its next picture is
// due notices them at once. m_csPicture guards the last shown picture and the display surface.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ZOLPlaySDK.h"
#include "platform/win_types.h"
#include "playsdk/clock/group_clock.h"
#include "playsdk/clock/pacing.h"
#include "playsdk/decode/picture_cache.h"
#include "playsdk/decode/picture_decoder.h"
#include "playsdk/decode/zol_h264_sdk.h"
#include "playsdk/engine/display_surface.h"
#include "playsdk/formats/recording_format.h"
#include "playsdk/support/stemplate.h"
#include "playsdk/support/unit.h"
#include "playsdk/support/vmt.h"
#include "playsdk/support/work_thread.h"

class VideoFilterH264 {
public:
    // The size of the last picture shown (decoded at); false before the first. Any thread.
    bool ShownPictureSize(int* width, int* height);
    static constexpr uint32_t kMaxVideoFrames = 50;
    static constexpr int kMaxAudioFrames = 100;  // more than this refuses: at most 101 queued
    static constexpr int kSoundUnitBytes = zolp::rec::kPcmAudioUnitSize;  // sound-library units
    static constexpr int kHeadBytes = zolp::rec::kFrameHeadSize;          // tag_FRAMEHEAD
    // The longest the video loop sleeps while it decodes towards a target or follows a clock
    // before it looks at its flags again.
    static constexpr double kIdleWaitMs = 50;
    // Where nothing is due (paused, waiting for a step, no unit to play) the video loop sleeps
    // until a control call, a unit, a reposition or a stop wakes it; with a picture on show it
    // also looks this often whether its window lost the picture (exposed, resized).
    static constexpr double kWindowCheckMs = 100;

    VideoFilterH264();
    virtual ~VideoFilterH264();
    VideoFilterH264(const VideoFilterH264&) = delete;
    VideoFilterH264& operator=(const VideoFilterH264&) = delete;

    // 1 started; 0 already started or no window; -3 no decoder; -4 decoder does not open.
    int Start(HWND hWnd, int nPlayMode);
    // Ends both loops, closes the decoder and the surface, empties the queues; always 1.
    int Stop();

    // The position serial: every reposition (Clear, Reposition, ShowNextWhilePaused) starts a
    // new one. A producer reads it with the unit, under the lock its positioning takes, and
    // passes it to InputVideo: the unit carries it, and the video loop drops a unit of another
    // serial where it meets it, so a unit read before a reposition is never shown after it,
    // however late it comes. Without one, a unit counts as read when it is offered.
    static constexpr int64_t kSerialNow = -1;
    uint32_t Serial() const { return m_nSerial.load(); }

    // true: taken (or dropped while sound is off); false: refused, offer the unit again.
    bool InputVideo(const unsigned char* pBuf, int nLen, int nRate, int nType,
                    int64_t nSerial = kSerialNow);
    bool InputAudio(const unsigned char* pBuf, int nLen, int nRate, int nType);
    // InputVideo; when it refuses, waits up to nWaitMs until it may take the unit (the video or
    // audio loop took a record, play resumed, the queues were emptied, WakeProducers) and
    // returns false: the caller offers the unit again. A producer that waits without limit
    // uses RoomMark and WaitForRoom, taking the mark before it looks at its own stop flags.
    bool InputVideoOrWait(const unsigned char* pBuf, int nLen, int nRate, int nType,
                          uint32_t nWaitMs, int64_t nSerial = kSerialNow);
    // The same in two halves, for a producer that offers its units under a lock of its own
    // and waits outside it: a mark taken before InputVideo, then, when it refused, the wait
    // of up to nWaitMs from that mark.
    uint64_t RoomMark() { return m_room.mark(); }
    void WaitForRoom(uint64_t nMark, uint32_t nWaitMs) { m_room.wait_for(nMark, nWaitMs); }
    void WaitForRoom(uint64_t nMark) { m_room.wait(nMark); }  // without limit
    // Ends every producer's wait for room now: its owner stops it, or moved its position so
    // the unit it holds is to be dropped. Any thread.
    void WakeProducers() { m_room.notify(); }

    void Pause();
    void Resume();
    void Fast();
    void Slow();
    int GetPlaySpeed() const { return m_nSpeed.load(); }
    void OneByOne();
    bool IsPaused() const { return m_bPause.load(); }
    // While paused: empties the queues for a new position (a new serial: the video loop drops
    // the unit and the picture it holds), shows the next picture that arrives, as a single
    // step would, and pauses again. Nothing when not paused.
    void ShowNextWhilePaused();
    void SetSound(bool bOn);
    // Empties the queues for a new position: a new serial, and a reposition by time still on
    // its way ends (the later move wins).
    bool Clear();
    bool ClearAudio();
    void SetVolume(uint16_t nVolume);
    // Writes the last shown picture as a BMP file; no file while no picture has been shown.
    void GetPicture(const char* pszPath);
    // Draws the last shown picture again.
    void Refresh();
    void SetPlayCallBack(PlayCallBack pfn, void* pUser, long nHandle);
    long GetHandle();  // the handle given with the play callback
    // Controls go into the video queue behind what is queued, whatever its limit: they carry
    // no data, and so their events and times come in the order of the pictures. Not while
    // stopped.
    // The next picture shown reports a finished seek.
    void PushSeekDone();
    // The end of the stream: reported once what came before it has been shown. A reposition
    // or, for a growing file, the units that follow go on from there.
    void PushEnd(int64_t nSerial = kSerialNow);
    // The next video unit has the time `nMs` (a player that walks several files marks where
    // each file's pictures begin).
    void PushTimeMarker(int64_t nMs);
    // The owner moved its file to the key frame of second nKeySec, whose picture time is
    // nKeyMs. The first unit of that second after the mark counts the picture times again
    // from nKeyMs (see below), and a reposition still on its way to its target ends there: the
    // later move wins.
    void PushMoved(uint32_t nKeySec, int64_t nKeyMs);
    uint32_t GetPlayedTime() const { return m_nPlayedTime.load(); }

    // Set by the owning player before Start: the recording's video is H.265.
    void SetH265(bool bH265) { m_bH265 = bH265; }
    // Set by the owning player before Start: its read loop marks the end of its frames
    // (PushEnd), so a reposition decoding towards its target waits
    // for the units however slowly they come, instead of taking a pause in them for the end.
    void SetEndMarked(bool bMarked) { m_bEndMarked = bMarked; }
    bool IsStarted() const { return m_bStarted.load(); }
    // Replaces the video loop's clock; only while not started. Null restores the default.
    void SetPaceClock(std::shared_ptr<PaceClock> clock);
    // Records waiting in the queues (for the owners' and tests' checks).
    int GetVideoQueueSize() const { return m_videoQueue.GetSize(); }
    int GetAudioQueueSize() const { return m_audioQueue.GetSize(); }
    // The 16-bit PCM of one voice unit (56-byte head then the voice frame); false when it does
    // not decode. `pcm` must hold 481 samples.
    static bool DecodeVoiceUnit(const unsigned char* pUnit, int nLen, int16_t* pcm, int* nSamples);
    // Turns the audio loop has made since the object was made: it makes none while it has
    // nothing to play (no record queued, paused), so an idle loop costs nothing.
    uint32_t GetAudioLoopPasses() const { return m_nAudioPasses.load(); }
    // Passes the video loop has made since the object was made: where nothing is due it makes
    // none but its window checks (kWindowCheckMs), so an idle loop costs (almost) nothing.
    uint32_t GetVideoLoopPasses() const { return m_nVideoPasses.load(); }

    // ---- Pictures by time (the calls run under the owner's call lock) ----
    // A picture's time in ms: the first video unit after the start has the origin's time, the
    // first after a reposition or a move (PushMoved) its key frame's, and every later one the
    // one before it plus the unit's interval field.
    // The time of the first video unit of the next Start.
    void SetTimeOrigin(int64_t nMs) { m_nOriginMs = nMs; }
    // The next units come from the key frame of second `nKeySec` whose time is `nKeyMs`: the
    // queues are emptied for a new position, and what is held from before is dropped. With
    // `nTargetMs` >= 0 the pictures are decoded without being shown up to the one at or just before
    // the target, which alone is shown (also while paused); with `bKeep` they are kept for stepping
    // back.
    void Reposition(uint32_t nKeySec, int64_t nKeyMs, int64_t nTargetMs, bool bKeep);
    // While paused: shows the kept picture before the one on show; false when none is kept.
    bool StepBackFromCache();
    // The time of the picture on show; -1 before the first.
    int64_t GetShownMs() const { return m_nShownMs.load(); }
    // Whether a reposition with a target is still decoding towards it.
    bool IsSeeking() const { return m_bSeeking.load(); }
    // Waits up to nWaitMs for the target picture of the last reposition; true once shown.
    bool WaitSeekDone(uint32_t nWaitMs);
    // True after a step back from the kept pictures: the units queued follow a later picture
    // than the one on show, so the owner repositions before playing on.
    bool IsDetached() const { return m_bDetached.load(); }
    // ---- Following a group's clock ----
    // With a group clock each picture is shown when group time reaches its time, and dropped
    // when the next is already due; single steps and repositions go on as without. Null leaves
    // the group: the loop paces itself again from the next picture. Any thread.
    void SetGroupClock(std::shared_ptr<GroupClock> clock);
    // Makes the video loop look at its clock again (the group's time, pause or rate changed).
    void Wake() { m_wake.notify(); }
    // Pictures dropped to catch up with the group.
    uint32_t GetGroupDrops() const { return m_nGroupDrops.load(); }
    // Of those, the ones dropped before they were decoded: pictures no later picture refers to.
    uint32_t GetUndecodedDrops() const { return m_nUndecodedDrops.load(); }
    // Paused, or showing single steps.
    bool IsHeld() const { return m_bPause.load() || m_bStep.load(); }
    // ---- Decoding economy (ZOLP_SetDecodeEconomy; any thread, kept across Start and Stop) --
    // 0 exact; 1 no in-loop deblocking on non-reference pictures; 2 none on any picture; each
    // only while the window is at most half the picture's width and height.
    void SetEconomy(int nMode) { m_nEconomy = nMode; }
    int GetEconomy() const { return m_nEconomy.load(); }

    // The most the kept pictures may take (PictureCache::kDefaultMaxBytes at first).
    void SetCacheLimit(size_t nBytes);
    size_t GetCacheBytes();
    size_t GetCacheCount();
    size_t GetCachePeakBytes();

private:
    // The video loop: its state and its phases (video_filter_h264_video.cpp).
    class VideoLoop;
    static unsigned VideoThreadProc(void* pArg);
    static unsigned AudioThreadProc(void* pArg);
    void AudioLoop();
    void PlayAudioUnit(const unsigned char* pBuf, int nLen);
    // Queues a unit or a control with its position serial (kSerialNow: the current one); the
    // number queued, or -1 when the queue could not take it (the unit is deleted).
    int Queue(std::unique_ptr<zolp::Unit> pUnit, int64_t nSerial);
    // Queues a control and wakes the video loop; not while stopped.
    void PushControl(zolp::Unit control, int64_t nSerial);
    // Makes the audio loop look at its state again (pause ended, step began, stop).
    void WakeAudioLoop();

    // Decoding (video thread only).
    // Sets the decoder's deblocking for the next unit by the economy asked for, the window's
    // size and the size of the pictures decoded so far (the first picture is decoded exactly).
    void ApplyEconomy();
    int DecodeVideo(AVFrame* pFrame, const unsigned char* pBuf, int nLen, int* pWidth, int* pHeight,
                    int* pPixFmt);
    // The decoded frame as bottom-up BGR24 rows of width * 3 bytes (plus one zero byte).
    // Only for a snapshot, under m_csPicture.
    bool ConvertToBottomUp(const AVFrame* pFrame, int nFormat, int nWidth, int nHeight,
                           std::vector<unsigned char>& out);

    // Display and snapshot.
    void CloseSurface();
    // Draws a decoded picture of the surface's size, converted once straight into the window.
    void DrawPicture(const AVFrame* pPicture);
    // Draws the pending picture, which then becomes the last picture (the previous last one
    // comes back in `picture`, to be decoded into again).
    void ShowPicture(AVFramePtr& picture, int nWidth, int nHeight);
    void RedrawLastPicture();
    // Draws the last picture again when the window has lost it (exposed, resized).
    void RedrawIfLost();
    // A reposition's request, as the video loop takes it: it belongs to the serial it was
    // made with, and to no other.
    struct SeekRequest {
        uint32_t serial = 0;
        uint32_t key_sec = 0;
        int64_t key_ms = 0;
        int64_t target_ms = -1;
        bool keep = false;
    };
    // Empties the queues and starts a new serial (under m_csPicture, with the request of a
    // reposition by time, or none); the new serial.
    uint32_t NewPosition(const SeekRequest* pRequest);
    // The serial of now and the request made with it (another serial's when none was).
    struct Position {
        uint32_t serial = 0;
        SeekRequest request;
    };
    Position TakePosition();
    // The video loop ended the reposition of serial `serial` with the picture of `ms` shown.
    void SeekShown(uint32_t serial, int64_t ms);
    // Whether a step event is set (it is not reset); false for a closed event.
    static bool StepCame(HANDLE hEvent);
    // Whether a picture is on show (the window may need it again).
    bool HasLastPicture();

    ZOL_H264_Sdk m_decoder;  // first member: the FFmpeg objects below go before its table
    const AVCodec* m_pCodec = nullptr;
    AVCodecContextPtr m_pCodecCtx;
    // Decode runs on the video thread (the packet copy); the BGR24 conversion only for a
    // snapshot, under m_csPicture (the aligned buffer and the table's cached scaler).
    PictureDecoder m_pictures{m_decoder};
    // The play callback, its user pointer and its handle change together under m_csCallBack
    // (a caller's thread); the video loop copies the three under it and calls outside it.
    std::mutex m_csCallBack;
    PlayCallBack m_pfnPlayCallBack = nullptr;
    void* m_pUser = nullptr;
    long m_nHandle = 0;
    std::atomic<bool> m_bStarted{false};
    CDisplaySurface m_surface;  // the window, its drawer and the bitmap description
    CSWCriticalSection m_csPicture;
    // The last shown picture as the decoder gave it (its own format; the frame holds a
    // reference to the decoder's buffer); null before the first. BGR24 is made from it only
    // when a snapshot asks.
    AVFramePtr m_pLastPicture;
    uint32_t m_nLastPictureSize = 0;  // width * height * 3: its size as BGR24
    int m_nLastWidth = 0;             // the size the last picture was decoded at
    int m_nLastHeight = 0;
    // Written by Start (an array's play thread starts its decoder-renderer), read by the
    // inputs and by Fast and Slow on the callers' threads.
    std::atomic<int> m_nPlayMode{0};
    uint32_t m_nMaxVideoFrames = kMaxVideoFrames;
    CBuffQueue<zolp::Unit*> m_videoQueue;
    CBuffQueue<tag_Data_ADPCM*> m_audioQueue;
    CWorkThread m_videoThread;
    CWorkThread m_audioThread;
    std::atomic<bool> m_bStep{false};
    std::atomic<bool> m_bPause{false};
    // Set by ShowNextWhilePaused: the video loop pauses again once its step picture is shown.
    std::atomic<bool> m_bPauseAfterStep{false};
    std::atomic<bool> m_bSound{true};
    std::atomic<int> m_nSpeed{0};
    std::atomic<uint32_t> m_nPlayedTime{0};
    HANDLE m_hStepEvent = nullptr;       // manual-reset; set by OneByOne
    HANDLE m_hAudioStepEvent = nullptr;  // manual-reset; set by OneByOne
    HANDLE m_hAudioWake = nullptr;       // auto-reset; ends the paused audio loop's wait
    std::atomic<uint32_t> m_nAudioPasses{0};
    std::atomic<uint32_t> m_nVideoPasses{0};
    // The position serial (see Serial); bumped under m_csPicture with the request it carries.
    std::atomic<uint32_t> m_nSerial{0};
    uint32_t m_nStartSerial = 0;  // m_nSerial at Start, read by the video loop
    bool m_bH265 = false;
    bool m_bEndMarked = false;
    uint32_t m_hSound = 0;
    std::shared_ptr<PaceClock> m_clock;
    // The video loop's wake-up: control calls and new units notify it, so the loop sleeps until
    // a picture is due or something changed instead of polling every millisecond.
    zolp::Wakeup m_wake;
    // Repositions: the last request (under m_csPicture), and the picture cache (under
    // m_csPicture) filled while decoding towards a stepping-back target.
    SeekRequest m_seekRequest;
    std::atomic<bool> m_bSeeking{false};
    std::atomic<bool> m_bDetached{false};
    std::atomic<int64_t> m_nShownMs{-1};
    int64_t m_nOriginMs = 0;
    PictureCache m_cache{m_decoder};
    zolp::Wakeup m_seekDone;
    std::shared_ptr<GroupClock> m_group;  // read and written with std::atomic_load/store
    std::atomic<uint32_t> m_nGroupDrops{0};
    std::atomic<uint32_t> m_nUndecodedDrops{0};
    std::atomic<int> m_nEconomy{0};
    // The producers' wake-up: the video loop took a record, play resumed or the queues emptied.
    zolp::Wakeup m_room;
};
