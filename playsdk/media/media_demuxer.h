// MediaDemuxer: opens a media file with FFmpeg's demuxers and, on its own thread, reads its
// packets into the video and audio queues.
//
// Open, the stream queries and Start/Stop run on the control thread (the player's calls, under
// the player's lock). The demux thread reads until the queues have enough, waits (every packet
// a decoder takes wakes it), and at the end of the file puts an end mark into both queues and
// waits for a seek or the stop. Seek (control thread) is taken by the demux thread at its next
// pass, under the demuxer's lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "playsdk/media/media_ffmpeg.h"
#include "playsdk/media/media_packet_queue.h"

class MediaDemuxer {
public:
    explicit MediaDemuxer(const ZOL_H264_Sdk& sdk);
    ~MediaDemuxer();
    MediaDemuxer(const MediaDemuxer&) = delete;
    MediaDemuxer& operator=(const MediaDemuxer&) = delete;

    // Opens `path`; false with FFmpeg's reason in *error. A file without a video stream fails.
    bool Open(const char* path, std::string* error);

    AVStream* VideoStream() const;
    AVStream* AudioStream() const;                        // null without sound
    double DurationSeconds() const { return duration_; }  // 0 when unknown
    double StartSeconds() const { return start_; }        // the file's first time stamp
    double FrameInterval() const { return interval_; }    // seconds of one picture
    // One line per stream, for the viewer's info.
    std::string Describe() const;

    // Starts the demux thread from where the file stands, tagging packets with `serial`.
    void Start(MediaPacketQueue* video, MediaPacketQueue* audio, uint64_t serial);
    void Stop();
    // Goes to the key frame at or before `seconds` (media time) and reads on with `serial`; the
    // caller has flushed the queues with that serial.
    void Seek(double seconds, uint64_t serial);
    // Wakes the demux thread when a queue has room again.
    void Wake();

    // For a demuxer that is never started (the player's reader of picture times, on the
    // control thread): the times of the pictures just before and just after `ms`, from the time
    // stamps of the video packets from the key frame before it on, each picture's media time
    // in seconds turned into a time in whole ms by `to_ms` (rising with the media time), and
    // `ms` lying at media time `seconds`; -1 where there is none. Moves the read position.
    void PicturesAround(double seconds, int64_t ms, const std::function<int64_t(double)>& to_ms,
                        int64_t* before, int64_t* after);

private:
    void Run();
    bool WaitForRoom();
    void DoSeek(double seconds);

    const ZOL_H264_Sdk& sdk_;
    AVFormatContextPtr format_;
    int video_ = -1;
    int audio_ = -1;
    double duration_ = 0.0;
    double start_ = 0.0;
    double interval_ = 0.04;

    MediaPacketQueue* video_queue_ = nullptr;
    MediaPacketQueue* audio_queue_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;  // guards the seek request and the serial
    std::condition_variable cv_;
    bool seek_ = false;
    double seek_to_ = 0.0;
    uint64_t serial_ = 0;
};
