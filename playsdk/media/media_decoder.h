// The media-file player behind ".nvm" handles, and the module-wide loader of its decoders.
//
// MediaDecoderLoader: one per module, owned by the application object; load/init at start-up,
// uninit/unload at shutdown. load finds a complete FFmpeg set (the decoder wrapper's table and
// version check, with libswresample) by the rule of every decoder loader: $ZOLP_DECODER_DIR,
// then the directory it is given (the one beside the host program), then the system's
// libraries; every player then loads its own table from where the set was found.
//
// MediaFilePlayer: one per media-file handle. It plays any file FFmpeg's demuxers read that has
// a video stream: a demux thread, a video thread and an audio thread of its own (see
// media_session.h), paced by one clock. Its calls come from the caller's threads as they come,
// without a lock around them: the player serialises them itself with mutex_, which none of its
// threads ever takes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win_types.h"
#include "playsdk/clock/group_clock.h"
#include "playsdk/decode/zol_h264_sdk.h"

struct MediaSession;
class MediaDemuxer;

class MediaDecoderLoader {
public:
    MediaDecoderLoader();
    ~MediaDecoderLoader();
    MediaDecoderLoader(const MediaDecoderLoader&) = delete;
    MediaDecoderLoader& operator=(const MediaDecoderLoader&) = delete;

    // Finds the decoder libraries ($ZOLP_DECODER_DIR, else `directory`, else the system's);
    // true when they are available.
    bool load(const char* directory);
    void init();
    void uninit();
    void unload();

    bool IsLoaded() const { return loaded_; }
    bool IsInitialised() const { return init_; }
    // The folder the libraries were found in; "" for the system's libraries.
    const std::string& Directory() const { return directory_; }

private:
    ZOL_H264_Sdk sdk_;
    std::string directory_;
    bool loaded_ = false;
    bool init_ = false;
};

class MediaFilePlayer {
public:
    // Scale limits: 1/8 to 8 times normal speed.
    static constexpr double kMinScale = 0.125;
    static constexpr double kMaxScale = 8.0;

    MediaFilePlayer();
    virtual ~MediaFilePlayer();
    MediaFilePlayer(const MediaFilePlayer&) = delete;
    MediaFilePlayer& operator=(const MediaFilePlayer&) = delete;

    void setDecoderLoader(MediaDecoderLoader* loader);
    // Nonzero when the file is open: FFmpeg reads it and it has a video stream whose decoder
    // opens. A file without usable sound plays without sound. A failure leaves a trace line
    // with the reason.
    int OpenFile(const char* path);
    // Stops and closes the file; the player may open another.
    void CloseFile();
    int SetVideoWnd(HWND window);
    // Starts playing from the beginning (or the position SetPos chose while stopped); on a
    // paused player it resumes.
    int Play();
    // 1 pauses, 0 resumes; 0 when not playing.
    int Pause(int pause);
    // Stops the threads; the next Play starts from the beginning.
    int Stop();
    // Rate factor, 1.0 normal speed. SetScale refuses values outside 1/8..8; sound is muted
    // away from 1.0.
    double GetScale();
    int SetScale(double scale);
    // The length in milliseconds; 0 (and *milliseconds untouched) when the file gives none.
    int GetDuration(double* milliseconds);
    // Position as a fraction of the length, 0..1.
    double GetPos();
    // Goes to `fraction` of the length: the key frame at or before it, decoded forward so the
    // picture shown is the one at the target. 0 for a fraction outside 0..1 or no length.
    int SetPos(double fraction);
    // Writes the picture shown as a BMP file at its own size; 0 when none has been shown.
    int Snap(const char* path);
    int OpenSound();
    int CloseSound();
    // 0 silent .. 0xFFFF full; larger values count as full.
    int SetVolume(unsigned long volume);

    // Our own additions, for the viewer and tests: the picture size of the video stream, a
    // description of the streams, and the pictures shown and dropped since the file opened.
    bool GetPictureSize(int* width, int* height);
    // The path of the file open; empty when none is.
    std::string GetPath();
    std::string Describe();
    long PicturesShown();
    long PicturesDropped();
    // The media time of the picture on show in ms from the file's start; -1 before the first.
    long long ShownMs();

    // ---- Following a group's clock (our own addition; the group's calls, under its lock) ----
    bool IsPlaying();
    // Joins `group` with the file's start placed at group time `start_ms`, or (null) leaves it
    // and plays on by itself from the picture on show. 0 when not playing.
    int FollowGroup(std::shared_ptr<GroupClock> group, double start_ms);
    // Shows the picture for group time `ms` (the file's first picture waits for its time
    // before the start; after the end the last picture stays) and takes the group's pause.
    int FollowGroupTime(double ms);
    // The group's pause or rate changed: sound is muted away from normal speed, as SetScale
    // does, and the waits look at the clock again.
    void GroupChanged();
    // For a group's single step: the group times of the pictures just before and just after
    // group time `ms` (a picture's time is the whole ms at or just after it, so that the picture
    // shows for it), from the file's packets; -1 where there is none. False when not following.
    bool GroupPicturesAround(int64_t ms, int64_t* before, int64_t* after);
    // The ms of one picture of the video stream (40 when not open).
    int FrameIntervalMs();

private:
    // Goes to media time `target` (< 0: the first picture), the clock set to `clock_seconds`.
    void SeekLocked(double target, double clock_seconds);
    void StartLocked(double fraction, bool seek);
    void StopLocked();
    double DurationSeconds() const;

    std::mutex mutex_;
    MediaDecoderLoader* loader_ = nullptr;
    std::unique_ptr<MediaSession> session_;  // while a file is open
    std::string path_;                       // of the file open
    // A reader of its own for picture times, opened at the first look; while a file is open.
    std::unique_ptr<MediaDemuxer> picture_times_;
    HWND window_ = nullptr;
    double scale_ = 1.0;
    bool playing_ = false;
    bool paused_ = false;
    bool sound_ = true;
    bool rewind_ = false;     // the demuxer is not at the start position any more
    double start_pos_ = 0.0;  // where the next Play starts, as a fraction
    uint64_t serial_ = 0;     // position serial, one more for every start and seek
    uint16_t volume_ = 0xFFFF;
    std::shared_ptr<GroupClock> group_;  // the group followed, if any
    double group_start_ms_ = 0.0;        // its time of the file's start
};
