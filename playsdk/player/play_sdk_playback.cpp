// CPlaySDK: starting, stopping and pausing, sound, snapshot, and the hand-over of each unit the
// read thread reads (play_sdk_feed.cpp).
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "platform/sync.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/formats/recording_format.h"
#include "playsdk/player/play_sdk.h"
#include "playsdk/support/event_hub.h"

int CPlaySDK::Play(HWND hWnd) {
    using namespace zolp::rec;
    VideoFilterH264& filter = *m_pVideoFilter;
    // Types 8 and 9 use the decoder-renderer; in effect only type 8 plays (9 has no file).
    const bool uses_filter = m_nEcrType == kEcrTypePlayed || m_nEcrType == kEcrTypeNothingOpen;
    auto decoding_start = [this, &filter, uses_filter]() {
        if (uses_filter) {
            filter.Resume();
            return true;
        }
        return m_nEcrType == kEcrTypeStoredAs8 || m_nEcrType == kEcrTypeNoDisplay;
    };
    if (m_bPlaying.load() != 0) {
        decoding_start();
        return 1;
    }
    Stop();
    // A read thread from an earlier play ends at its next check of the playing flag; it is
    // waited for here, so it can hand no stale frame to the decoder-renderer started below.
    JoinReadThread();
    // The read position is set here, before the thread exists, so a positioning call made
    // right after this returns is never undone by the loop's start.
    {
        CSWSingleLock lock(&m_csRead, TRUE);
        if (m_bBlockFile.load()) {
            if (m_hBlockFile >= 0)
                zolp::file_seek(m_hBlockFile, m_blockHeader.dwFrameDataOffset, 0);
            m_nBlockDataPos = 0;
        } else if (m_hFile >= 0) {
            zolp::file_seek(m_hFile, zolp::rec::kRecordingHeadSize, 0);
        }
        m_bReposition = 0;
        m_bAtEnd = false;
    }
    m_hWnd = hWnd;
    bool display_ok;
    if (uses_filter) {
        filter.SetTimeOrigin(FirstPictureMs());
        filter.SetEndMarked(true);  // both read loops mark the end of their frames
        const int started = filter.Start(hWnd, 2);
        display_ok = started == 1;
        if (started == -3 || started == -4)
            zolp::events::Emit(filter.GetHandle(), ZOLP_EVENT_ERROR, started,
                               started == -3 ? "no decoder: the FFmpeg libraries do not load"
                                             : "the decoder does not open");
    } else {
        display_ok = m_nEcrType == kEcrTypeNoDecoding;
    }
    if (!display_ok || !decoding_start()) {
        Stop();
        return 0;
    }
    filter.SetSound(true);
    m_bPlaying = 1;
    m_hReadThread = zolp::create_thread(
        [this]() {
            ReadThread();
            return 0u;
        },
        nullptr);
    if (m_hReadThread == nullptr) {
        m_bPlaying = 0;
        Stop();
        return 0;
    }
    Pause(0);
    return 1;
}

int CPlaySDK::Stop() {
    m_bPlaying = 0;
    // A loop asleep at the end of its file, or waiting for room, leaves while the
    // decoder-renderer stops.
    WakeReadLoop();
    if (m_nEcrType == zolp::rec::kEcrTypePlayed) m_pVideoFilter->Stop();
    // The read loop sees the stop at once; once Stop returns it touches the file no more, so an
    // open that follows may close it.
    JoinReadThread();
    m_nCurIFrame = 0;
    m_nPlayedTime = 0;
    return 1;
}

void CPlaySDK::JoinReadThread() {
    if (m_hReadThread == nullptr) return;
    WakeReadLoop();  // a loop waiting at the end of its file, or for room, sees the stop at once
    zolp::wait_for(m_hReadThread, INFINITE);
    zolp::close_handle(m_hReadThread);
    m_hReadThread = nullptr;
}

int CPlaySDK::Pause(int bPause) {
    if (m_nEcrType != zolp::rec::kEcrTypePlayed) return 0;
    if (bPause != 0) {
        zolp::debug_output("pause");
        m_pVideoFilter->Pause();
    } else {
        FollowShownPicture();
        m_pVideoFilter->Resume();
    }
    return 1;
}

int CPlaySDK::PlaySound() {
    m_pVideoFilter->SetSound(true);
    return 1;
}

int CPlaySDK::StopSound() {
    m_pVideoFilter->SetSound(false);
    m_pVideoFilter->ClearAudio();
    return 1;
}

int CPlaySDK::SetVolume(uint16_t volume) {
    m_pVideoFilter->SetVolume(volume);
    return 0;
}

int CPlaySDK::GetPicture(const char* pszPath) {
    m_pVideoFilter->GetPicture(pszPath);
    return 0;
}

int CPlaySDK::Refresh() {
    return 0;
}

bool CPlaySDK::PushUnit(const unsigned char* unit, int len, int rate, int type, uint32_t serial) {
    // Offered again as soon as the decoder-renderer may take it (it refuses while paused or
    // full); until then the loop sleeps. A stop or a reposition wakes it (WakeReadLoop) and
    // drops the unit. One that comes just as the position moves is dropped by the video loop:
    // its serial is the old position's.
    VideoFilterH264& filter = *m_pVideoFilter;
    for (;;) {
        // Taken before the flags are read: a stop or a move after this ends the wait at once.
        const uint64_t mark = filter.RoomMark();
        if (m_bPlaying.load() == 0 || m_bReposition.load() != 0 || filter.Serial() != serial)
            return false;
        if (filter.InputVideo(unit, len, rate, type, serial)) return true;
        filter.WaitForRoom(mark);
    }
}

void CPlaySDK::WakeReadLoop() {
    m_readWake.notify();
    m_growWatch.Interrupt();
    m_pVideoFilter->WakeProducers();
}
