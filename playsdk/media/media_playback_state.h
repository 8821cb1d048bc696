// What the control thread tells the media-file player's worker threads, as single words they
// poll: stop, the serial of the current position and the target of the latest seek, sound on
// or off, the scale. The control thread writes them (the player's calls, under the player's
// lock); the demux, video and audio threads read them at every pass.
#pragma once

#include <atomic>
#include <cstdint>

struct MediaPlaybackState {
    std::atomic<bool> stop{false};
    // Written target first, then serial: a thread that sees the new serial sees its target.
    std::atomic<uint64_t> serial{0};
    std::atomic<double> target{-1.0};  // media seconds to show first; < 0: the first picture
    std::atomic<bool> sound{true};
    std::atomic<double> scale{1.0};
    std::atomic<bool> video_ended{false};
    std::atomic<bool> audio_ended{false};

    bool Stale(uint64_t seen) const { return stop.load() || seen != serial.load(); }
};
