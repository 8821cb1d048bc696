// CBlockArrayRec: the player of an array of block files, played as one timeline.
//
// ZOLP_OpenBlockFileArray makes one as the handle's player; every call on the handle reaches
// it without a call lock (this player guards itself). Threads:
// - API threads call the control and query operations. A reposition (SetPlayTime,
//   SetPlayTimeMs, FollowTime) never waits for the walk: under m_csWalk it leaves the new start
//   for the play thread, makes the running walk stale and empties the decoder-renderer's
//   queues, and returns. Stop is called once, by the close.
// - The play thread (m_thread) waits for m_hLoopStart and then walks the tables from the
//   latest start (PlayArray), feeding m_filter. What a walk hands to m_filter, and the current
//   time it writes, it hands under m_csWalk and only while no reposition has come after its
//   start, so nothing of a stale walk reaches the queues once a reposition has returned.
// - m_filter's own video and audio threads decode, pace, draw and sound the units.
// m_bStop, m_dwWantTime, m_dwCurTime and m_nBusInfoIndex are single words; m_csBusInfo guards
// the position track m_arrBusInfo.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ZOLPlaySDK.h"
#include "platform/win_types.h"
#include "playsdk/formats/position_record.h"
#include "playsdk/group/group_member.h"
#include "playsdk/player/player.h"
#include "playsdk/support/vmt.h"
#include "playsdk/support/work_thread.h"

class VideoFilterH264;
class COleDateTime;

class CBlockArrayRec : public Player, public zolp::group::DecoderGroupMember {
public:
    CBlockArrayRec();
    ~CBlockArrayRec() override;
    CBlockArrayRec(const CBlockArrayRec&) = delete;
    CBlockArrayRec& operator=(const CBlockArrayRec&) = delete;

    // ---- Opening (before the handle is published) ----
    // Copies the descriptor's words and its tables (556 bytes each, in order).
    void LoadArray(const TBlockFileArray& array);
    void SetPlayCallBack(PlayCallBack callback, void* user, long handle) override;

    // ---- Control (API threads) ----
    int Play(HWND hWnd);
    int Start(HWND hWnd) override { return Play(hWnd); }
    // Ends the walk and the play thread (within about a second) and stops the decoder-renderer.
    int Stop();
    int CloseFile() { return 1; }
    // The handle's end stops and closes alike.
    void End(bool /*close_file*/) override {
        Stop();
        CloseFile();
    }
    int Pause(int bPause) override;
    int Fast() override;
    int Slow() override;
    int GetPlaySpeed() override;
    int OneByOne() override;
    // Ends the running walk, empties the decoder-renderer's queues and starts a new walk at t.
    int SetPlayTime(uint32_t t) override;
    // Key frames are not counted across the files: a move to one is taken and does nothing.
    int SetPlayIFrames(uint32_t) override { return 1; }
    uint32_t GetPlayIFrames() const override { return 1; }
    uint32_t GetIFrames() const override { return 1; }
    int PlaySound() override;
    int StopSound() override;
    int SetVolume(uint16_t volume) override;
    int GetPicture(const char* pszPath) override;
    int Refresh() override { return 1; }
    // Cuts a stretch of the one block file that holds `begin` into a new block file; 1 when
    // written. The times are local calendar times.
    int ClipFile(const char* pszOutput, const COleDateTime* begin,
                 const COleDateTime* end) override;
    // The JSON position of the current track record into `out`; 0 when there is none.
    int GetPosition(char* out) override;
    // Every file of the array, also those the walk leaves out.
    std::vector<std::string> PlayedPaths() const override;
    // The files the walk can read, in order, and every file of the array.
    PlayerFiles ExportFiles() const override;

    // ---- Pictures by time and following a group (API threads) ----
    // Picture times are ms on the files' block clock, as for each file played by itself: its
    // first index entry's second in ms, plus the ms its frames' stamps lie after its first key
    // frame's. The walk marks where each file's pictures begin.
    // Shows the picture at or just before `ms`: the walk starts again in the file that holds
    // it, at the key frame before it, and the pictures between are decoded without being shown
    // (also while paused); in a gap between files it is the last picture of the file before.
    // 1 when on its way; 0 when not playing, or `ms` lies before the first file's pictures or
    // after the last file's end.
    int SetPlayTimeMs(int64_t ms) override;
    // The time of the picture on show; -1 before the first.
    int64_t GetPlayTimeMs() const override;
    // Follows a group's time: as SetPlayTimeMs, and after the end the last picture; before the
    // first picture the walk starts at the first file without showing anything, and its
    // pictures come when their time does. 1 when on its way.
    int FollowTime(int64_t ms) override;
    // The time of the first picture; -1 when no file of the array can be read.
    int64_t FirstPictureMs();
    // For a group's single step: the times of the pictures just before and just after `ms`,
    // read from the frame heads of the file that holds it (and of the files after it, where
    // that file's pictures end first); -1 where there is none. False when not playing.
    bool PicturesAround(int64_t ms, int64_t* before, int64_t* after) override;
    // The ms of one picture in the file played last (40 before the first).
    int FrameIntervalMs() const override { return m_nFrameIntervalMs.load(); }
    // Between Play and Stop.
    bool IsPlaying() const { return m_bPlaying.load(); }
    zolp::group::GroupMember* AsGroupMember() override { return this; }
    bool CanFollowGroup() override { return IsPlaying(); }
    double GroupStartMs() override;

    // ---- Queries ----
    uint32_t GetStartTime() const override { return m_array.dwBeginTime; }
    uint32_t GetEndTime() const override { return m_array.dwEndTime; }
    uint32_t GetCurTime() const override { return m_dwCurTime.load(); }
    uint32_t GetPlayedTime() const override;
    uint32_t GetCurChannel() const override { return m_array.dwChannel; }
    // An array has a recorder type of its own (0) and no picture size or file time to give.
    int GetEcrType() const override { return 0; }

    // ---- For the tests ----
    const TBlockFileArray& GetArray() const { return m_array; }
    VideoFilterH264& GetVideoFilter() { return *m_filter; }
    VideoFilterH264& MemberFilter() override { return *m_filter; }
    uint32_t GetBusInfoIndex() const { return static_cast<uint32_t>(m_nBusInfoIndex.load()); }
    size_t GetBusInfoCount();
    uint32_t GetWantTime() const { return m_dwWantTime.load(); }

    // The track of one block file: replaces m_arrBusInfo when the file's track header is
    // consistent. False when the track area cannot be reached (the file is given up).
    bool LoadBusInfo(int fd, int32_t scan_position);

private:
    // Where a walk starts when it starts at a picture's time: the table, its index entry, and
    // the target shown first (-1: none, the pictures come when due).
    struct TWalkStart {
        int64_t table = -1;
        int64_t entry = 0;
        int64_t target_ms = -1;
    };
    // The key frame a time lies at or after.
    struct TKeyAt {
        TWalkStart start;
        int64_t first_ms = -1;  // its file's first picture
        int64_t end_ms = -1;    // its file's last picture at most
        bool last_table = false;
    };
    static unsigned PlayThreadProc(void* pArg);
    // One walk from the latest start; nothing when that start has had its walk already.
    void PlayArray();
    // The walk as the feeder's target: one file after another (block_array_play.cpp).
    class WalkFeed;
    // The last key frame at or before `ms` in the last file whose pictures begin at or before
    // it; false when there is none. `first` instead finds the first file's first key frame.
    bool FindKey(int64_t ms, bool first, TKeyAt* out);
    // The pictures of file `table` from index entry `entry` on, as its visit gives them, up to
    // the first after `ms`: the last before `ms` into *before, that one into *after. False when
    // the file cannot be read.
    bool ScanPictures(size_t table, int64_t entry, int64_t ms, int64_t* before, int64_t* after);
    // Ends the running walk and starts one at `start` (SetPlayTime's way, with a key frame).
    int StartWalkAt(const TWalkStart& start);
    // Under m_csWalk: the next walk starts at `start`, the running one is stale from now on, and
    // the decoder-renderer's queues are emptied.
    void RequestWalkLocked(const TWalkStart& start);
    // Runs `f` under m_csWalk when the running walk is still the latest; false (nothing run)
    // when a reposition has come since it started. Play thread only.
    template <class F>
    bool IfCurrentWalk(F&& f) {
        std::lock_guard<std::mutex> lock(m_csWalk);
        if (m_nWalk != m_nRequest) return false;
        f();
        return true;
    }
    // One attempt to hand a unit on; true when taken, or dropped because the walk is stale.
    bool FeedFrame(const unsigned char* buf, int len, int kind, int rate);
    // Starts the decoder-renderer (nothing when started) and resumes it, unless `resume` is
    // false and it was started already (a stale walk never resumes it).
    void StartFilter(bool resume);
    // A walk ends at a stop request, and when the play thread is being stopped.
    bool StopRequested() const { return m_bStop.load() || !m_thread.IsRunning(); }

    TBlockFileArray m_array;                                 // its vecTables point into m_tables
    std::vector<std::unique_ptr<TBlockFileTable>> m_tables;  // the player's own copies
    HANDLE m_hLoopStart = nullptr;  // auto-reset; signalled: start a walk from the latest start
    // Guards the start of the next walk (m_walkStart, m_dwWantTime's writes, m_nRequest), the
    // walk's number m_nWalk, and what a walk hands to m_filter (see IfCurrentWalk).
    std::mutex m_csWalk;
    uint64_t m_nRequest = 0;        // bumped by every reposition
    uint64_t m_nWalk = UINT64_MAX;  // the request the running (or last) walk answers; none yet
    std::atomic<bool> m_bStop{false};
    std::atomic<uint32_t> m_dwWantTime{0};
    std::atomic<uint32_t> m_dwCurTime{0};
    std::atomic<HWND> m_hWnd{nullptr};  // set by Play, read by the walk
    std::atomic<bool> m_bPlaying{false};
    std::atomic<int> m_nFrameIntervalMs{40};  // written by the walk
    TWalkStart m_walkStart;      // under m_csWalk: where the next walk starts at a picture's time
    bool m_bWalkAtTime = false;  // play thread only: the running walk started at a picture's time
    std::unique_ptr<VideoFilterH264> m_filter;
    CSWCriticalSection m_csBusInfo;
    std::atomic<int32_t> m_nBusInfoIndex{0};
    std::vector<TM_APP_BUSINFO> m_arrBusInfo;  // under m_csBusInfo
    int32_t m_nBusInfoStart = 0;               // number of m_arrBusInfo[0]; under m_csBusInfo
    CWorkThread m_thread;
};
