// CCompressRec: the player of a block file on the compressed playback path.
//
// ZOLP_OpenBlockFileByCompress makes one as the handle's player; every call on the handle
// reaches it without a call lock. The whole index is read at open; times stay on the block
// file's own clock. While it plays, the read thread (m_thread) reads the frame data from its
// start to its end, drops audio, resynchronises past damage (byte by byte after a bad block
// frame header, to the next indexed key frame after an oversized one) and feeds the video to the
// re-compressing VideoFilter. At the end of the frame data the thread waits for a reposition or
// a stop, so a file played to its end can be played again from any key frame.
//
// Threads and locks: the control calls run on the API caller's thread, one at a time. m_csRead
// keeps the read thread's reading of one frame and a repositioning's seek apart; both move
// m_dwDataPos only under it. A reposition also counts m_nSeekCount up, and the read thread drops
// a frame it read before the count moved instead of feeding it. The read thread never polls: a
// refused unit and the end of the frame data wait on the filter's room (RoomMark/WaitForRoom),
// which a reposition (it empties the queues), a resume and the stop notify.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "ZOLPlaySDK.h"
#include "platform/win_types.h"
#include "playsdk/engine/compress_filter.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/player/player.h"
#include "playsdk/support/vmt.h"
#include "playsdk/support/work_thread.h"

class CCompressRec : public Player {
public:
    // Frames with more data than this are damage: reading goes on at the next index entry.
    static constexpr uint32_t kMaxFrameData = 409600;  // 0x64000
    static constexpr int kFrameBufferSize = 524288;

    CCompressRec();
    // Closes the file; the owner stops the player first.
    ~CCompressRec() override;
    CCompressRec(const CCompressRec&) = delete;
    CCompressRec& operator=(const CCompressRec&) = delete;

    // Opens the block file for channel nChn and reads its head, tables and whole index; 1 on
    // success, 0 when the path is too long or the file cannot be opened or read.
    int OpenBlockFile(const char* pszFile, int nChn);
    // Starts playing into hWnd, or resumes when playing already; 1, or 0 when the
    // decoder-renderer does not start.
    int Play(HWND hWnd);
    // As a handle's call: 1 once the request has reached the player, whatever Play answers.
    int Start(HWND hWnd) override {
        Play(hWnd);
        return 1;
    }
    // Ends the read thread and stops the decoder-renderer; always 1.
    int Stop();
    // Closes the file; always 1.
    int CloseFile();
    // The handle's end stops and closes alike.
    void End(bool /*close_file*/) override {
        Stop();
        CloseFile();
    }
    // Non-zero pauses, 0 resumes; always 1.
    int Pause(int bPause) override;
    // The sound is never played on this path; the calls are taken.
    int PlaySound() override { return 1; }
    int StopSound() override { return 1; }
    // The speed stays normal; a faster one is taken and does nothing.
    int Fast() override { return 0; }
    // Goes on from index entry nPos; 1 when the file position arrived there, 0 for a position
    // out of range or an entry that points outside the frame data.
    int SetPlayIFrames(uint32_t nPos) override;
    // Goes on from the first index entry later than dwTime (block clock); 0 when dwTime lies
    // outside the file's begin and end times, else 1.
    int SetPlayTime(uint32_t dwTime) override;
    // Writes the last shown picture as a BMP file; 0 always, as the interface answers.
    int GetPicture(const char* pszPath) override;

    // The path of the file opened ("" before an open); written by the open only.
    const char* GetPath() const { return m_szFilePath; }
    std::vector<std::string> PlayedPaths() const override { return {m_szFilePath}; }
    uint32_t GetStartTime() const override { return m_dwBeginTime; }
    uint32_t GetEndTime() const override { return m_dwEndTime; }
    uint32_t GetCurTime() const override { return m_filter.GetPlayedTime(); }
    uint32_t GetCurChannel() const override { return m_nChannel; }
    uint32_t GetWidth() const override { return m_nWidth; }
    uint32_t GetHeight() const override { return m_nHeight; }
    // No position track is read on this path: nothing is written.
    int GetPosition(char*) override { return 1; }
    // The handle whose event callback hears of each picture shown (this path has no play
    // callback).
    void SetEventHandle(long nHandle) { m_filter.SetEventHandle(nHandle); }
    bool ReportsEvents() const override { return true; }

    const std::vector<index_entry_st>& GetIndex() const { return m_arrIndex; }
    VideoFilter& GetFilter() { return m_filter; }
    // True while the read thread waits at the end of the frame data.
    bool IsAtEnd() const { return m_bAtEnd.load(); }
    // Frame units the decoder-renderer took since Play started the read thread.
    uint32_t GetFedUnits() const { return m_nFedUnits.load(); }

private:
    void ReadFrames();
    // The next index entry after the read position that lies in the frame data, or null.
    const index_entry_st* NextEntryAfter(uint64_t pos) const;
    bool InFrameData(uint32_t offset) const;
    void CloseFileHandle();
    // Ends the read thread, waking it wherever it waits.
    void StopReading();

    int m_hFile = -1;
    uint32_t m_dwDataPos = 0;  // read position after the frame-data offset; under m_csRead
    TBlockFileHeader m_headerFile{};
    TBlockFileInfo m_infoFile{};
    std::vector<index_entry_st> m_arrIndex;
    char m_szFilePath[260] = {};
    HWND m_hWnd = nullptr;
    uint32_t m_dwBeginTime = 0;
    uint32_t m_dwEndTime = 0;
    std::atomic<uint32_t> m_nSeekCount{0};
    std::atomic<bool> m_bAtEnd{false};
    std::atomic<uint32_t> m_nFedUnits{0};
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    uint32_t m_nChannel = 0;
    CSWCriticalSection m_csRead;
    VideoFilter m_filter;
    CWorkThread m_thread;  // after m_filter: it ends before the filter goes
};
