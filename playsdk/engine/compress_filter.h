// VideoFilter: the decoder-renderer of the compressed playback path.
//
// Frame units (a 56-byte tag_FRAMEHEAD and coded video) come in from CCompressRec's read thread.
// The decode thread decodes them, turns each picture into bottom-up BGR24 and hands it, behind
// its frame header, to the compressor (DLLCompressClass). What the compressor gives back
// through OnCompressed, on the compressor's own thread, goes into the picture queue; the display
// thread shows those pictures paced by its play clock (whole ms) and the frame rate in their
// headers, and keeps the last one for snapshots and pause. This path has no play callback: each
// picture shown is reported as an event (ZOLP_EVENT_PICTURE_SHOWN) of the handle set with
// SetEventHandle, to whatever the host registered with ZOLP_SetEventCallBack.
//
// Threads and locks: Start, Stop, Pause, Resume, Clear and GetPicture run on the API caller's
// thread; InputVideo on the read thread; InputPicture on the compressor's thread. The queues
// carry their own locks. m_csPicture guards the surface and the last picture. m_bPause,
// m_bStarted and m_bAccept are single words read without a lock. Stop first clears m_bAccept,
// so a compressor callback waiting for room in the picture queue gives up at once and Stop
// never waits on it.
//
// Nothing polls: the decode and display threads sleep on their queues' counts, which Stop and
// Pause wake; the display thread's pacing and pause wait on m_wake (Stop, Pause, Resume); the
// producers (the read thread, the compressor's callback) wait for room on m_room, notified
// whenever a queue gives up a record, play resumes, the queues are emptied or the filter stops.
// A paused display thread looks every kWindowCheckMs whether its window lost the picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ZOLPlaySDK.h"
#include "libs/compressor/dll_compress_class.h"
#include "platform/wakeup.h"
#include "platform/win_types.h"
#include "playsdk/clock/play_clock.h"
#include "playsdk/decode/picture_decoder.h"
#include "playsdk/decode/zol_h264_sdk.h"
#include "playsdk/engine/display_surface.h"
#include "playsdk/support/stemplate.h"
#include "playsdk/support/unit.h"
#include "playsdk/support/vmt.h"
#include "playsdk/support/work_thread.h"

class VideoFilter {
public:
    // The size of the last picture shown; false before the first. Any thread.
    bool ShownPictureSize(int* width, int* height);
    static constexpr int kHeadBytes = 56;  // tag_FRAMEHEAD in front of every unit and picture
    static constexpr uint32_t kMaxVideoFrames = 50;
    static constexpr int kQueueTarget = 25;
    // The play mode in which a pause also refuses both inputs (the only mode used).
    static constexpr int kPlayModeQueued = 2;
    // How often a paused display thread looks whether its window needs the last picture again.
    static constexpr double kWindowCheckMs = 100;

    // With no compressor given, the library's own is used.
    explicit VideoFilter(std::unique_ptr<DLLCompressClass> compressor = nullptr);
    ~VideoFilter();
    VideoFilter(const VideoFilter&) = delete;
    VideoFilter& operator=(const VideoFilter&) = delete;

    // 1 started; 0 already started or no window; -3 no decoder; -4 the decoder does not open.
    int Start(HWND hWnd, int nPlayMode);
    // Ends both threads, closes the decoder and the surface, empties the queues and forgets the
    // last picture; always 1.
    int Stop();
    void Pause();
    void Resume();

    // true: taken; false: refused (paused in play mode 2, or the queue is full), offer it again.
    bool InputVideo(const unsigned char* pBuf, int nLen, int nRate, int nType);
    // Empties both queues; always true.
    bool Clear();
    // Writes the last shown picture as a BMP file; no file while no picture has been shown.
    void GetPicture(const char* pszPath);
    uint32_t GetPlayedTime() const { return m_nPlayedTime.load(); }

    // A producer refused by InputVideo: take RoomMark() before offering the unit, and
    // WaitForRoom(mark) after a refusal; it returns once a queue gave up a record, play
    // resumed, the queues were emptied (a reposition) or WakeProducers was called.
    uint64_t RoomMark() { return m_room.mark(); }
    void WaitForRoom(uint64_t mark) { m_room.wait(mark); }
    // Ends every WaitForRoom now (the producer is to stop).
    void WakeProducers() { m_room.notify(); }

    // The compressor's callback; pUser is the VideoFilter. Waits for room (as above) until the
    // picture queue takes the picture or the filter stops. Always 0.
    static int OnCompressed(unsigned char* pData, int nWidth, int nHeight, void* pUser);
    // One picture as the compressor gave it back: nLen bytes, header and pixels.
    bool InputPicture(const unsigned char* pBuf, int nLen, int nWidth, int nHeight);

    // Set by the owner before Start: the video is H.265.
    void SetH265(bool bH265) { m_bH265 = bH265; }
    // The handle whose event callback hears of each picture shown; 0 (the default): none.
    void SetEventHandle(long nHandle) { m_nEventHandle = nHandle; }
    bool IsStarted() const { return m_bStarted.load(); }
    bool IsPaused() const { return m_bPause.load(); }
    int GetVideoQueueSize() const { return m_videoQueue.GetSize(); }
    int GetPictureQueueSize() const { return m_pictureQueue.GetSize(); }

private:
    void DecodeLoop();
    void DisplayLoop();
    // Sleeps up to `ms` while the display thread is to run (a stop ends it).
    void SleepWhileRunning(int ms);
    // Draws the last picture again when the window changed (paused display thread).
    void RedrawIfWindowChanged();
    void ShowPicture(const tag_Data_RGB& picture);
    // The display thread's pace time now (whole ms since the first picture taken).
    double PaceNow() const;
    bool Paused() const { return m_bPause.load() && m_nPlayMode.load() == kPlayModeQueued; }

    ZOL_H264_Sdk m_decoder;  // first member: the FFmpeg objects below go before its table
    bool m_bH265 = false;
    AVCodecContextPtr m_pCodecCtx;
    PictureDecoder m_pictures{m_decoder};  // decode thread only
    std::atomic<bool> m_bStarted{false};
    CSWCriticalSection m_csPicture;
    CDisplaySurface m_surface;                  // window, drawer, bitmap description
    std::vector<unsigned char> m_pLastPicture;  // bottom-up BGR24; empty before the first
    uint32_t m_nLastPictureSize = 0;
    int m_nLastWidth = 0;
    int m_nLastHeight = 0;
    std::unique_ptr<DLLCompressClass> m_compress;
    std::atomic<bool> m_bAccept{false};  // OnCompressed may queue pictures of this run
    std::atomic<int> m_nPlayMode{0};     // read by the compressor's thread too
    uint32_t m_nMaxVideoFrames = kMaxVideoFrames;
    int m_nQueueTarget = kQueueTarget;
    CBuffQueue<zolp::Unit*> m_videoQueue;
    CBuffQueue<tag_Data_RGB*> m_pictureQueue;
    CWorkThread m_decodeThread;
    CWorkThread m_displayThread;
    std::atomic<bool> m_bPause{false};
    // Display thread: pace time, on whole ms of the monotonic clock from the first picture taken
    // since Start (m_bPacing), and the pace time at which the next picture is due.
    bool m_bPacing = false;
    PlayClock m_pace;
    double m_dNextDue = 0;
    std::atomic<uint32_t> m_nPlayedTime{0};
    std::atomic<long> m_nEventHandle{0};  // read by the display thread
    zolp::Wakeup m_wake;                  // the display thread's pacing and pause
    zolp::Wakeup m_room;                  // the producers' wait for room
};

namespace zolp::pace {

// How much later (positive) or earlier the display thread sets the next picture due when the
// current one was on time, from the number of pictures waiting (n) and the target count.
int queue_adjustment(int n, int target);

}  // namespace zolp::pace
