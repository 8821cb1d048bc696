// What a sound backend provides to the stream framework (audio_out.cpp). Each backend is one
// file with one factory; the registry in audio_out.cpp lists them.
//
// All calls come from the stream's own thread, one at a time, except construction and
// destruction, which happen on the thread opening or closing the stream while that thread is
// not running.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio_out/audio_out.h"

namespace zolp::audio {

// Lets a backend wait without keeping a stream from closing or clearing.
class Waiter {
public:
    virtual ~Waiter() = default;
    // Sleeps until the monotonic time `until_ms` (platform/clock.h); false, early, when the
    // stream is closing or was cleared.
    virtual bool sleep_until(double until_ms) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;  // closes the device or file
    virtual const char* name() const = 0;
    // True when play takes about as long as the sound lasts. Buffers still queued when such a
    // stream closes are dropped; a backend that is not real-time gets them all first.
    virtual bool realtime() const = 0;
    // Plays `frames` interleaved sample frames and returns when they are consumed. False when
    // they could not be played.
    virtual bool play(const int16_t* samples, size_t frames, Waiter& waiter) = 0;
};

// `argument` is what follows "name:" in the backend's name, possibly empty. Null on failure,
// after a trace line.
std::unique_ptr<Backend> open_alsa_backend(const std::string& argument, const StreamOptions& o);
std::unique_ptr<Backend> open_null_backend(const std::string& argument, const StreamOptions& o);
std::unique_ptr<Backend> open_wav_backend(const std::string& argument, const StreamOptions& o);

}  // namespace zolp::audio
