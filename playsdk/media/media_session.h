// Everything one open media file plays with: its own FFmpeg table, the demuxer, the two packet
// queues, the clock, the renderer and the two decoder threads. Owned by the MediaFilePlayer;
// members are destroyed in reverse order, so the threads stop before what they use goes and
// the table goes last.
#pragma once

#include "playsdk/decode/zol_h264_sdk.h"
#include "playsdk/media/media_audio_output.h"
#include "playsdk/media/media_clock.h"
#include "playsdk/media/media_demuxer.h"
#include "playsdk/media/media_packet_queue.h"
#include "playsdk/media/media_playback_state.h"
#include "playsdk/media/media_renderer.h"
#include "playsdk/media/media_video_decoder.h"

struct MediaSession {
    ~MediaSession() {
        state.stop = true;
        demuxer.Stop();
        video.Stop();
        audio.Stop();
    }

    // Packets read ahead per queue before the demux thread waits (about a second of each).
    static constexpr size_t kVideoEnough = 24;
    static constexpr size_t kAudioEnough = 48;

    ZOL_H264_Sdk sdk;
    MediaPlaybackState state;
    MediaClock clock;
    MediaPacketQueue videoQueue{kVideoEnough};
    MediaPacketQueue audioQueue{kAudioEnough};
    MediaRenderer renderer{sdk};
    MediaDemuxer demuxer{sdk};
    MediaVideoDecoder video{sdk, videoQueue, clock, renderer, state};
    MediaAudioOutput audio{sdk, audioQueue, clock, state};
    bool has_audio = false;
};
