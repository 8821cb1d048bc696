// What the control thread tells the media-file player's worker threads, as single words they
// poll: stop, the serial of the current position and the target of the latest seek, sound on
// or off, the scale. The control thread writes them (the player's calls, under the player's
// lock); the demux, video and audio threads read them at every pass.
#pragma once

#include <atomic>
#include <cstdint>

struct MediaPlaybackState {
    std::atomic<bool> bStop{false};
    // Written target first, then serial: a thread that sees the new serial sees its target.
    std::atomic<uint64_t> nSerial{0};
    std::atomic<double> dTarget{-1.0};  // media seconds to show first; < 0: the first picture
    std::atomic<bool> bSound{true};
    std::atomic<double> dScale{1.0};
    std::atomic<bool> bVideoEnded{false};
    std::atomic<bool> bAudioEnded{false};

    bool Stale(uint64_t serial) const { return bStop.load() || serial != nSerial.load(); }
};
