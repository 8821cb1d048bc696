// CCompressRec: opening, control and repositioning.
#include "playsdk/player/compress_rec.h"

#include <cstring>
#include <string>

#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "playsdk/decode/video_format_probe.h"

CCompressRec::CCompressRec() {
    m_thread.SetRunAtOnce(true);
    m_thread.SetProc(&RunMemberLoop<CCompressRec, &CCompressRec::ReadFrames>, this);
}

CCompressRec::~CCompressRec() {
    StopReading();
    CloseFileHandle();
}

void CCompressRec::StopReading() {
    // The read thread waits on the filter's room for a unit's place or a reposition: wake it.
    m_thread.RequestStop();
    m_filter.WakeProducers();
    m_thread.SetWaitTime(1000);
    m_thread.StopThread();
}

void CCompressRec::CloseFileHandle() {
    CSWSingleLock lock(&m_csRead, TRUE);
    if (m_hFile >= 0) zolp::file_close(m_hFile);
    m_hFile = -1;
}

int CCompressRec::OpenBlockFile(const char* pszFile, int nChn) {
    // The path buffer holds 259 characters; a longer path is refused rather than cut.
    if (pszFile == nullptr || std::strlen(pszFile) >= sizeof(m_szFilePath)) return 0;
    std::memset(m_szFilePath, 0, sizeof(m_szFilePath));
    std::memcpy(m_szFilePath, pszFile, std::strlen(pszFile));
    // The probe decodes the first key frame whatever the video-format setting is.
    const int probed = zolp::probe_video_format(m_szFilePath);

    CloseFileHandle();
    const int fd = zolp::file_open_read(m_szFilePath);
    if (fd < 0) return 0;
    m_nChannel = static_cast<uint32_t>(nChn);
    zolp::block::BlockFileLayout layout;
    std::string error;
    if (!zolp::block::read_layout(fd, &layout, &error)) {
        zolp::debug_printf("CCompressRec::OpenBlockFile: %s\r\n", error.c_str());
        zolp::file_close(fd);
        return 0;
    }
    m_hFile = fd;
    m_headerFile = layout.header;
    m_infoFile = layout.info;
    m_filter.SetH265(
        zolp::choose_h265(zolp::get_video_format_setting(), probed, m_headerFile.dwCodingMark));
    m_dwBeginTime = m_infoFile.StartTime();
    m_dwEndTime = m_dwBeginTime + m_headerFile.dwDuration / 1000;
    // Every entry, whatever its frame offset: positions count them all.
    m_arrIndex = std::move(layout.entries);
    if (!m_arrIndex.empty()) {
        m_dwBeginTime = m_arrIndex.front().nTime;
        m_dwEndTime = m_arrIndex.back().nTime;
        zolp::debug_printf(
            "BOOL CCompressRec::OpenBlockFile(char *pszFile, int nChn) begin:%d, end:%d, gap = "
            "%d\n",
            static_cast<int>(m_dwBeginTime), static_cast<int>(m_dwEndTime),
            static_cast<int>(m_dwEndTime - m_dwBeginTime));
    }
    return 1;
}

int CCompressRec::Play(HWND hWnd) {
    if (m_thread.IsRunning()) {
        m_filter.Resume();
        return 1;
    }
    Stop();
    m_hWnd = hWnd;
    if (m_filter.Start(hWnd, VideoFilter::kPlayModeQueued) != 1) {
        Stop();
        return 0;
    }
    m_filter.Resume();
    m_thread.StartThread();
    return 1;
}

int CCompressRec::Stop() {
    StopReading();
    m_filter.Stop();
    return 1;
}

int CCompressRec::CloseFile() {
    CloseFileHandle();
    return 1;
}

int CCompressRec::Pause(int bPause) {
    if (bPause != 0)
        m_filter.Pause();
    else
        m_filter.Resume();
    return 1;
}

bool CCompressRec::InFrameData(uint32_t offset) const {
    return offset >= m_headerFile.dwFrameDataOffset && offset < m_headerFile.dwFrameDataEnd;
}

const index_entry_st* CCompressRec::NextEntryAfter(uint64_t pos) const {
    for (const index_entry_st& e : m_arrIndex) {
        if (InFrameData(e.nOffset) && e.nOffset > pos) return &e;
    }
    return nullptr;
}

int CCompressRec::SetPlayIFrames(uint32_t nPos) {
    if (nPos >= m_arrIndex.size()) return 0;
    const index_entry_st entry = m_arrIndex[nPos];
    // An entry of no frame (offset 0, or outside the frame data) is no place to go on from.
    if (!InFrameData(entry.nOffset)) return 0;
    CSWSingleLock lock(&m_csRead, TRUE);
    // A frame read from the old position and not yet fed is dropped.
    m_nSeekCount.fetch_add(1);
    zolp::debug_printf("llseek from 0x%x to ", m_dwDataPos);
    const bool landed = m_hFile >= 0 && zolp::file_seek(m_hFile, entry.nOffset, 0) == entry.nOffset;
    if (landed) m_dwDataPos = entry.nOffset - m_headerFile.dwFrameDataOffset;
    zolp::debug_printf("0x%x \n", m_dwDataPos);
    m_filter.Clear();
    return landed ? 1 : 0;
}

int CCompressRec::SetPlayTime(uint32_t dwTime) {
    if (dwTime < m_dwBeginTime || dwTime > m_dwEndTime) return 0;
    for (size_t i = 0; i < m_arrIndex.size(); ++i) {
        // The first key frame after the time, not at it.
        if (m_arrIndex[i].nTime > dwTime && InFrameData(m_arrIndex[i].nOffset)) {
            SetPlayIFrames(static_cast<uint32_t>(i));
            break;
        }
    }
    return 1;
}

int CCompressRec::GetPicture(const char* pszPath) {
    m_filter.GetPicture(pszPath);
    return 0;
}
