// MediaVideoDecoder: the video thread of the media-file player. It decodes the video packets,
// waits until each picture's time has come on the player's clock and hands it to the renderer;
// a picture that is already late by more than a frame interval is dropped to catch up.
//
// After a seek (a new serial) the decoder is flushed and decodes forward from the key frame,
// dropping pictures before the target; the picture at the target is shown at once and releases
// the clock there. Open/Start/Stop run on the control thread under the player's lock; the
// thread itself touches only the codec context, the queue, the clock and the renderer.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "playsdk/decode/zol_h264_sdk.h"
#include "playsdk/media/media_clock.h"
#include "playsdk/media/media_packet_queue.h"
#include "playsdk/media/media_playback_state.h"
#include "playsdk/media/media_renderer.h"

class MediaVideoDecoder {
public:
    MediaVideoDecoder(const ZOL_H264_Sdk& sdk, MediaPacketQueue& queue, MediaClock& clock,
                      MediaRenderer& renderer, MediaPlaybackState& state);
    ~MediaVideoDecoder();
    MediaVideoDecoder(const MediaVideoDecoder&) = delete;
    MediaVideoDecoder& operator=(const MediaVideoDecoder&) = delete;

    // Opens the decoder for `stream`; false with FFmpeg's reason in *error.
    bool Open(const AVStream* stream, double start_seconds, double interval, std::string* error);
    void Start();
    void Stop();  // the caller has set the stop flag

    long Dropped() const { return dropped_; }
    // The media time of the picture on show, in seconds; < 0 before the first. Any thread.
    double ShownSeconds() const { return shown_.load(); }

private:
    void Run();
    void Receive(uint64_t serial);
    void Present(AVFrame* frame, uint64_t serial);
    double PictureTime(const AVFrame* frame);
    void Flush(uint64_t serial);

    const ZOL_H264_Sdk& sdk_;
    MediaPacketQueue& queue_;
    MediaClock& clock_;
    MediaRenderer& renderer_;
    MediaPlaybackState& state_;

    AVCodecContextPtr codec_;
    AVRational time_base_{1, 1};
    double start_ = 0.0;
    double interval_ = 0.04;
    std::thread thread_;

    // Video thread only.
    uint64_t serial_ = 0;
    bool first_ = true;        // the next picture to show is the first after start or seek
    double target_ = -1.0;     // pictures ending before it are dropped (seek)
    double last_time_ = -1.0;  // time of the last picture decoded
    AVFramePtr held_;          // the last picture dropped while seeking, for a target past it
    std::atomic<long> dropped_{0};
    std::atomic<double> shown_{-1.0};
    int late_run_ = 0;
};
