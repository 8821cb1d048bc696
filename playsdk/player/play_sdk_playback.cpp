// CPlaySDK: starting, stopping and pausing, sound, snapshot, and the read thread with its two
// read-and-feed loops (recordings and block files).
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "platform/sync.h"
#include "playsdk/bex/video_filter_h264.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/formats/block_frame_convert.h"
#include "playsdk/formats/recording_format.h"
#include "playsdk/player/play_sdk.h"

int CPlaySDK::Play(HWND hWnd) {
    VideoFilterH264& filter = *m_pVideoFilter;
    auto decoding_start = [this, &filter]() {
        if (m_nEcrType == 8 || m_nEcrType == 9) {
            filter.Resume();
            return true;
        }
        return m_nEcrType == 4 || m_nEcrType == 6;
    };
    if (m_bPlaying.load() != 0) {
        decoding_start();
        return 1;
    }
    Stop();
    // A read thread from an earlier play ends at its next check of the playing flag; it is
    // waited for here, so it can hand no stale frame to the decoder-renderer started below.
    JoinReadThread();
    m_hWnd = hWnd;
    bool display_ok;
    if (m_nEcrType == 8 || m_nEcrType == 9)
        display_ok = filter.Start(hWnd, 2) == 1;
    else
        display_ok = m_nEcrType == 7;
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
    if (m_nEcrType == 8) m_pVideoFilter->Stop();
    m_nCurIFrame = 0;
    m_nPlayedTime = 0;
    return 1;
}

void CPlaySDK::JoinReadThread() {
    if (m_hReadThread == nullptr) return;
    zolp::wait_for(m_hReadThread, INFINITE);
    zolp::close_handle(m_hReadThread);
    m_hReadThread = nullptr;
}

int CPlaySDK::Pause(int bPause) {
    if (m_nEcrType != 8) return 0;
    if (bPause != 0) {
        zolp::debug_output("pause");
        m_pVideoFilter->Pause();
    } else {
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

bool CPlaySDK::PushUnit(const unsigned char* unit, int len, int rate, int type) {
    // Offered again every millisecond while the decoder-renderer refuses it (paused or full);
    // a stop or a reposition drops it.
    while (m_bPlaying.load() != 0 && m_bReposition.load() == 0) {
        if (m_pVideoFilter->InputVideo(unit, len, rate, type)) return true;
        zolp::sleep_ms(1);
    }
    return false;
}

void CPlaySDK::ReadThread() {
    if (m_bBlockFile.load())
        BlockFileLoop();
    else
        RecordingLoop();
    m_bBlockFile = false;
}

void CPlaySDK::RecordingLoop() {
    m_nCurIFrame = 0;
    if (zolp::file_seek(m_hFile, zolp::rec::kRecordingHeadSize, 0) != zolp::rec::kRecordingHeadSize)
        return;
    std::vector<unsigned char> buffer(kFrameBufferSize, 0);
    while (m_bPlaying.load() != 0) {
        CSWSingleLock lock(&m_csRead, FALSE);
        if (!lock.Lock(INFINITE)) break;
        unsigned char size_bytes[4];
        if (zolp::file_read(m_hFile, size_bytes, 4) != 4) {
            lock.Unlock();
            // End of the file: wait for a stop or a reposition without spinning.
            zolp::sleep_ms(1);
            continue;
        }
        int32_t nSize = zolp::rd_i32(size_bytes);
        if (zolp::file_read(m_hFile, buffer.data(), zolp::rec::kFrameHeadSize) !=
            zolp::rec::kFrameHeadSize) {
            lock.Unlock();
            zolp::sleep_ms(1);
            continue;
        }
        tag_FRAMEHEAD head = tag_FRAMEHEAD::Parse(buffer.data());
        if (!zolp::rec::is_valid_record(nSize, head)) {
            zolp::file_seek(m_hFile, -59, 1);
            continue;
        }
        int64_t payload = static_cast<int64_t>(nSize) - zolp::rec::kFrameHeadSize;
        if (zolp::file_read(m_hFile, buffer.data() + zolp::rec::kFrameHeadSize, payload) !=
            payload) {
            lock.Unlock();
            zolp::sleep_ms(1);
            continue;
        }
        if (zolp::rec::is_index_point(head, m_bMP3)) ++m_nCurIFrame;
        m_bReposition = 0;
        lock.Unlock();
        // The payload is the frame unit: its own frame header and the coded bytes.
        PushUnit(buffer.data() + zolp::rec::kFrameHeadSize, static_cast<int>(payload),
                 head.frame_rate, head.stream_kind);
        m_nPlayedTime = head.time - m_firstEntry.nTime;
    }
}
