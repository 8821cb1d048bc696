// MediaAudioOutput: the audio thread of the media-file player. It decodes the sound packets,
// resamples them with libswresample to 16-bit interleaved PCM at the stream's rate (at most two
// channels) and plays them on the sound output backends (ZOLP_AUDIO_OUT), keeping a little
// ahead of the clock. While it plays at normal speed on a real-time backend it re-anchors the
// clock to the sound the device has finished, so the pictures follow the sound.
//
// Sound is off away from scale 1.0 and after CloseSound: packets are then dropped unplayed.
// Open/Start/Stop and the Set/Clear/Close calls run on the control thread (the player's lock);
// the thread owns the codec and resampler. stream_mutex_ guards the output stream, which the
// control thread pauses, clears, closes and sets the volume of while the thread writes to it.
// The stream's "played" notices come on the stream's own thread and only touch the clock and
// room_, the wake-up of a thread waiting for the stream's room. Nothing polls: the thread
// sleeps on its queue, the clock and room_, and every call that changes what it waits for
// wakes the one it sleeps on.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_out/audio_out.h"
#include "platform/wakeup.h"
#include "playsdk/media/media_clock.h"
#include "playsdk/media/media_ffmpeg.h"
#include "playsdk/media/media_packet_queue.h"
#include "playsdk/media/media_playback_state.h"

class MediaAudioOutput {
public:
    MediaAudioOutput(const ZOL_H264_Sdk& sdk, MediaPacketQueue& queue, MediaClock& clock,
                     MediaPlaybackState& state);
    ~MediaAudioOutput();
    MediaAudioOutput(const MediaAudioOutput&) = delete;
    MediaAudioOutput& operator=(const MediaAudioOutput&) = delete;

    // Opens the decoder for `stream`; false with FFmpeg's reason in *error (the file then
    // plays without sound).
    bool Open(const AVStream* stream, double start_seconds, std::string* error);
    void Start();
    void Stop();  // the caller has set the stop flag

    void SetPaused(bool paused);
    void SetVolume(uint16_t volume);
    // Drops the sound not yet played (seek, scale change).
    void Clear();
    // Closes the output stream (sound off, stop); the thread opens it again when it plays.
    void CloseStream();

private:
    void Run();
    void Play(AVFrame* frame, uint64_t serial);
    bool Wanted() const;
    bool EnsureOutput(AVFrame* frame);
    void OnPlayed(uint64_t tag);

    const ZOL_H264_Sdk& sdk_;
    MediaPacketQueue& queue_;
    MediaClock& clock_;
    MediaPlaybackState& state_;

    AVCodecContextPtr codec_;
    SwrContextPtr swr_;
    AVRational time_base_{1, 1};
    double start_ = 0.0;
    int rate_ = 0;
    int channels_ = 0;
    std::vector<uint8_t> pcm_;
    std::thread thread_;
    uint64_t serial_ = 0;   // audio thread only
    double target_ = -1.0;  // audio thread only

    std::mutex stream_mutex_;
    std::unique_ptr<zolp::audio::Stream> stream_;
    bool realtime_ = false;
    bool paused_ = false;
    uint16_t volume_ = 0xFFFF;
    zolp::Wakeup room_;
};
