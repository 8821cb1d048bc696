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

    // Opens the decoder for `stream`; false with FFmpeg's reason in *pError.
    bool Open(const AVStream* stream, double start_seconds, double interval, std::string* pError);
    void Start();
    void Stop();  // the caller has set the stop flag

    long Dropped() const { return m_nDropped; }
    // The media time of the picture on show, in seconds; < 0 before the first. Any thread.
    double ShownSeconds() const { return m_dShown.load(); }

private:
    void Run();
    void Receive(uint64_t serial);
    void Present(AVFrame* frame, uint64_t serial);
    double PictureTime(const AVFrame* frame);
    void Flush(uint64_t serial);

    const ZOL_H264_Sdk& m_sdk;
    MediaPacketQueue& m_queue;
    MediaClock& m_clock;
    MediaRenderer& m_renderer;
    MediaPlaybackState& m_state;

    AVCodecContextPtr m_pCodec;
    AVRational m_timeBase{1, 1};
    double m_dStart = 0.0;
    double m_dInterval = 0.04;
    std::thread m_thread;

    // Video thread only.
    uint64_t m_nSerial = 0;
    bool m_bFirst = true;       // the next picture to show is the first after start or seek
    double m_dTarget = -1.0;    // pictures ending before it are dropped (seek)
    double m_dLastTime = -1.0;  // time of the last picture decoded
    AVFramePtr m_pHeld;         // the last picture dropped while seeking, for a target past it
    std::atomic<long> m_nDropped{0};
    std::atomic<double> m_dShown{-1.0};
    int m_nLateRun = 0;
};
