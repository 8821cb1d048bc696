// CPlaySDK: the player of one recording or one block file.
//
// The calling layer creates one per ".tmm" handle, opens the file with it (on the caller's
// thread, before the handle exists) and then calls every other operation under the player's
// call lock (CallLock). While it plays, one read thread reads frames and hands them to the
// decoder-renderer; it takes the read lock around each frame it reads. Whenever both locks are
// held, the call lock was taken first. The player owns its decoder-renderer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/file_watch.h"
#include "platform/wakeup.h"
#include "platform/win_types.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/formats/recording_format.h"
#include "playsdk/group/group_member.h"
#include "playsdk/player/player.h"
#include "playsdk/support/vmt.h"

class VideoFilterH264;
class COleDateTime;

// One key-frame index entry of a recording.
struct tag_IFRAME {
    uint32_t nSize;    // the record's nSize: frame header plus payload
    uint32_t nTime;    // header time, seconds since 1970
    uint32_t nFlags;   // 1
    uint32_t nOffset;  // file offset of the record's nSize field
    uint32_t nIndex;   // position in the index, from 1
};

class CPlaySDK : public Player, public zolp::group::DecoderGroupMember {
public:
    CPlaySDK();
    ~CPlaySDK() override;
    CPlaySDK(const CPlaySDK&) = delete;
    CPlaySDK& operator=(const CPlaySDK&) = delete;

    // ---- Opening (caller's thread, before the handle is published) ----
    // Opens and indexes a recording; 1 on success.
    int OpenFile(const char* pszFile);
    // Closes the open recording and empties the index.
    void CloseFile();
    // Opens a block file and reads its index for channel nChn; 1 on success.
    int OpenBlockFile(const char* pszFile, int nChn);
    // Opens the recording like OpenFile and writes the frame report "<path>.txt"; 1 on success.
    int AnalyseFile(const char* pszFile);

    // ---- Playback (under the call lock) ----
    int Play(HWND hWnd);
    // As a handle's call: 1 once the request has reached the player, whatever Play answers.
    int Start(HWND hWnd) override {
        Play(hWnd);
        return 1;
    }
    int Stop();
    int Pause(int bPause) override;
    int PlaySound() override;
    int StopSound() override;
    int SetVolume(uint16_t volume) override;
    int GetPicture(const char* pszPath) override;
    int Refresh() override;

    // ---- Positioning, speed and stepping (under the call lock) ----
    // Moves to key frame n (from 0); 1 when the file position arrived there.
    int SetPlayIFrames(uint32_t n) override;
    // Moves to the first key frame later than t; 1 when t lies within the file's times.
    int SetPlayTime(uint32_t t) override;
    uint32_t GetPlayIFrames() const override { return m_nCurIFrame.load(); }
    // Shows the picture at or just before `ms` (ms since 1970 on the file's clock, see
    // FirstPictureMs), decoding forward from the key frame before it without showing the
    // pictures between; while playing or paused. 1 when the file moves there, 0 when not
    // playing or `ms` lies outside the file.
    int SetPlayTimeMs(int64_t ms) override;
    // Pauses (unless paused or stepping) and shows the picture before the one on show. 1 when
    // it is on its way, 0 at the first picture or when not playing.
    int StepBack() override;
    // The time of the picture on show; -1 before the first.
    int64_t GetPlayTimeMs() const override;
    // Follows a group's time: SetPlayTimeMs within the file (the last picture after its end);
    // before the first picture the file moves to its first key frame without showing it, and
    // its pictures come when their time does.
    int FollowTime(int64_t ms) override;
    // The time of the first key frame's picture: its second, in ms. Every later picture's
    // time adds the ms since it (the recorder's frame intervals, or a block file's stamps).
    int64_t FirstPictureMs() const { return static_cast<int64_t>(m_firstEntry.nTime) * 1000; }
    // The last picture's time at most: a recording's last video record's, or a block file's
    // end (its duration, but at least the end of its last key frame's second).
    int64_t LastPictureMs() const;
    // The times of the pictures next to `ms` while playing: the latest before it and the
    // earliest after it (-1 where the file has none), read from the file as the video loop
    // times them. False when not playing. Takes the read lock; the read position stays.
    bool PicturesAround(int64_t ms, int64_t* before, int64_t* after) override;
    // The file's frame interval in ms: a block file's frame rate, a recording's last frame
    // interval, else 40.
    int FrameIntervalMs() const override;
    // Speed levels -4..4 (0 normal); -1 for recorder types that do not play.
    int Fast() override;
    int Slow() override;
    int GetPlaySpeed() override;
    // Shows the next single picture; 1, or 0 for recorder types that do not play.
    int OneByOne() override;
    // Cuts the stretch between two times of the open block file into a new block file;
    // 1 when the clip was written. The times are local calendar times.
    int ClipFile(const char* pszOutput, const COleDateTime* begin,
                 const COleDateTime* end) override;

    // ---- Queries (under the call lock) ----
    uint32_t GetPlayedTime() const override;
    uint32_t GetCurTime() const override;
    uint32_t GetCurChannel() const override { return static_cast<uint32_t>(m_nChannel); }
    uint32_t GetIFrames() const override { return m_nIFrames; }
    uint32_t GetStartTime() const override { return m_firstEntry.nTime; }
    uint32_t GetEndTime() const override { return m_lastEntry.nTime; }
    uint32_t GetFileTime() const override { return m_lastEntry.nTime - m_firstEntry.nTime; }
    int GetFileTime(unsigned int& start, unsigned int& end) const override;
    uint32_t GetWidth() const override { return m_nWidth; }
    uint32_t GetHeight() const override { return m_nHeight; }
    int GetEcrType() const override { return m_nEcrType; }
    float GetBuildIndex() const override { return m_fBuildIndex.load(); }
    // A recording or block file keeps no position track: nothing is written.
    int GetPosition(char*) override { return 1; }
    uint32_t GetValidFrames() const { return m_nValidFrames; }
    bool IsPlaying() const { return m_bPlaying.load() != 0; }

    // ---- Callback, and what the handle and a group ask ----
    // The callback goes to the player's decoder-renderer.
    void SetPlayCallBack(PlayCallBack callback, void* user, long handle) override;
    CSWCriticalSection* CallLock() override { return &m_csCall; }
    void End(bool close_file) override;
    bool ReportsEvents() const override { return true; }
    std::vector<std::string> PlayedPaths() const override { return {m_szPath}; }
    PlayerFiles ExportFiles() const override;
    zolp::group::GroupMember* AsGroupMember() override;
    bool CanFollowGroup() override;
    double GroupStartMs() override;

    VideoFilterH264& GetVideoFilter() { return *m_pVideoFilter; }
    VideoFilterH264& MemberFilter() override { return *m_pVideoFilter; }
    const std::vector<tag_IFRAME>& GetIndex() const { return m_index; }
    const std::vector<index_entry_st>& GetBlockIndex() const { return m_blockIndex; }
    bool IsBlockFile() const { return m_bBlockFile.load(); }
    // The block loop has handed on the end of its frames and waits for a reposition or a stop.
    bool IsAtEnd() const { return m_bAtEnd.load(); }
    // Passes the read loops have made since the player was made: at the end of a file they
    // make none until a reposition or a stop, or a recording's slow look for more of the file.
    uint32_t GetReadLoopPasses() const { return m_nReadPasses.load(); }
    // The path of the file opened last ("" before an open); written by the opens only.
    const char* GetPath() const { return m_szPath; }

private:
    // After a move to key frame n of second key_sec (under the read lock): a paused player
    // shows the sought picture and stays paused, and the picture times go on from the key
    // frame's.
    void ShowSoughtWhilePaused(uint32_t n, uint32_t key_sec);

    // The read loops' frame buffer: one frame unit, header and data.
    static constexpr int kFrameBufferSize = 524288;
    // At its end a read loop sleeps until a reposition or a stop; a recording's also wakes when
    // its file is written to (m_growWatch), and looks at it again after kGrowLookMs where no
    // change notices can be had, or after kGrowBackstopMs where they can (a file on a network
    // share may grow without a notice).
    static constexpr int kGrowLookMs = 1000;
    static constexpr int kGrowBackstopMs = 5000;

    struct ScanReport;
    // Keeps the path for later opens of the same file; false for a path too long to keep whole.
    bool StorePath(const char* pszFile);
    int OpenRecording(const char* pszFile, ScanReport* report);
    bool Scan(const TRecordFileHead& head, ScanReport* report);
    // The read thread: the feeder over the open file's frame source (play_sdk_feed.cpp).
    class ReadFeed;
    void ReadThread();
    void JoinReadThread();
    bool PushUnit(const unsigned char* unit, int len, int rate, int type, uint32_t serial);
    // Ends every wait of the read loop now (at the end of the file, for a change of it, for
    // room): a reposition or a stop came. Any thread.
    void WakeReadLoop();
    // After a step back from the kept pictures, moves the file back to the picture on show,
    // so playing on or stepping forward goes on from it.
    void FollowShownPicture();
    // The time of key frame n (under the read lock); -1 when it cannot be read.
    int64_t KeyFrameMs(size_t n);
    // The last key frame whose time is at or before `ms`, else the first (under the read lock,
    // with an index that is not empty).
    size_t KeyFrameAtOrBefore(int64_t ms);
    // The time of a block file's picture from its stamp (under the read lock): its ms since
    // the first key frame's stamp after FirstPictureMs; -1 for a stamp before it.
    int64_t BlockPictureMs(uint64_t stamp);
    // Moves the file to key frame n and hands the decoder-renderer the reposition.
    bool RepositionTo(size_t n, int64_t target_ms, bool keep);

    bool m_bMP3 = false;
    std::atomic<bool> m_bBlockFile{false};
    HANDLE m_hReadThread = nullptr;  // joined before a new thread starts and at destruction
    std::vector<tag_IFRAME> m_index;
    int m_hFile = -1;
    int m_hBlockFile = -1;
    uint32_t m_nBlockDataPos = 0;
    TBlockFileHeader m_blockHeader = {};
    TBlockFileInfo m_blockInfo = {};
    int m_nChannel = 0;
    std::vector<index_entry_st> m_blockIndex;
    // Key frame times in ms after the first key frame: a recording's from the scan, a block
    // file's read from the frames' stamps when first needed (-1 until then).
    std::vector<int64_t> m_indexMs;
    uint64_t m_nFirstStamp = 0;
    int64_t m_nLastVideoMs = 0;    // a recording's last video record, after the first key frame
    uint32_t m_nLastInterval = 0;  // and that record's interval field
    char m_szPath[260] = {};
    int m_nEcrType = zolp::rec::kEcrTypeNothingOpen;
    CSWCriticalSection m_csCall;
    CSWCriticalSection m_csRead;
    HWND m_hWnd = nullptr;
    std::atomic<int> m_bPlaying{0};
    uint32_t m_nValidFrames = 0;
    uint32_t m_nIFrames = 0;
    std::atomic<uint32_t> m_nCurIFrame{0};
    tag_IFRAME m_firstEntry = {};
    tag_IFRAME m_lastEntry = {};
    std::atomic<int> m_bReposition{0};
    // Ends a read loop's wait at the end of its file: positioning and the stop notify it
    // (WakeReadLoop).
    zolp::Wakeup m_readWake;
    // A recording's file, watched by its read loop while it plays; interrupted with m_readWake.
    zolp::FileWatch m_growWatch;
    std::atomic<uint32_t> m_nReadPasses{0};
    std::atomic<bool> m_bAtEnd{false};
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    std::atomic<float> m_fBuildIndex{0.0f};
    std::atomic<uint32_t> m_nPlayedTime{0};
    std::unique_ptr<VideoFilterH264> m_pVideoFilter;
};
