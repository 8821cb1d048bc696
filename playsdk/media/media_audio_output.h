// MediaAudioOutput: the audio thread of the media-file player. It decodes the sound packets,
// resamples them with libswresample to 16-bit interleaved PCM at the stream's rate (at most two
// channels) and plays them on the sound output backends (ZOLP_AUDIO_OUT), keeping a little
// ahead of the clock. While it plays at normal speed on a real-time backend it re-anchors the
// clock to the sound the device has finished, so the pictures follow the sound.
//
// Sound is off away from scale 1.0 and after CloseSound: packets are then dropped unplayed.
// Open/Start/Stop and the Set/Clear/Close calls run on the control thread (the player's lock);
// the thread owns the codec and resampler. m_streamMutex guards the output stream, which the
// control thread pauses, clears, closes and sets the volume of while the thread writes to it.
// The stream's "played" notices come on the stream's own thread and only touch the clock and
// m_room, the wake-up of a thread waiting for the stream's room. Nothing polls: the thread
// sleeps on its queue, the clock and m_room, and every call that changes what it waits for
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

    // Opens the decoder for `stream`; false with FFmpeg's reason in *pError (the file then
    // plays without sound).
    bool Open(const AVStream* stream, double start_seconds, std::string* pError);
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

    const ZOL_H264_Sdk& m_sdk;
    MediaPacketQueue& m_queue;
    MediaClock& m_clock;
    MediaPlaybackState& m_state;

    AVCodecContextPtr m_pCodec;
    SwrContextPtr m_pSwr;
    AVRational m_timeBase{1, 1};
    double m_dStart = 0.0;
    int m_nRate = 0;
    int m_nChannels = 0;
    std::vector<uint8_t> m_pcm;
    std::thread m_thread;
    uint64_t m_nSerial = 0;   // audio thread only
    double m_dTarget = -1.0;  // audio thread only

    std::mutex m_streamMutex;
    std::unique_ptr<zolp::audio::Stream> m_pStream;
    bool m_bRealtime = false;
    bool m_bPaused = false;
    uint16_t m_nVolume = 0xFFFF;
    zolp::Wakeup m_room;
};
