// The sound output layer: streams of 16-bit little-endian PCM played on a backend.
//
// Backends (one file each, picked by name): "alsa" (the default device, or "alsa:DEVICE"),
// "null" (no sound; consumes in real time with a clock, so buffers finish as on a device) and
// "wav:PATH" (writes a WAV file; its header sizes are patched when the stream closes). The
// environment variable ZOLP_AUDIO_OUT names the backend; the default is "alsa". When ALSA
// cannot open, the stream falls back to "null" with a trace line.
//
// Several streams may be open at once (the wave-out device and the sound library's players).
// With "wav:PATH" every stream writes its own file: the main stream (empty role) writes PATH,
// a stream with a role writes PATH with "-ROLE" put before ".wav" ("x.wav" -> "x-zolsound.wav"),
// and a name already used in this process gets "-2", "-3", ... after that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zolp::audio {

struct Format {
    int rate = 16000;  // samples per second
    int channels = 1;  // interleaved; 16 bits per sample
};

struct StreamOptions {
    Format format;
    std::string role;          // names the stream's own WAV file; empty for the main stream
    int max_queued_ms = 2000;  // write refuses buffers beyond this much queued sound
};

// Called once for every buffer written, in order, when the backend has played it (or when
// clear or close dropped it). Runs on the stream's own thread; it must not call back into the
// stream.
using PlayedCallback = std::function<void(uint64_t tag)>;

class Stream {
public:
    virtual ~Stream() = default;
    // The backend actually used ("alsa", "null", "wav").
    virtual const char* backend_name() const = 0;
    // Set before the first write.
    virtual void set_played_callback(PlayedCallback callback) = 0;
    // Queues `bytes` of PCM (a trailing partial sample frame is ignored). False when the stream
    // holds too much already or is closing; the buffer is then not taken and gets no notice.
    virtual bool write(const uint8_t* data, size_t bytes, uint64_t tag) = 0;
    // While paused no further buffer is started; the one playing finishes.
    virtual void set_paused(bool paused) = 0;
    // Drops every buffer not yet played (each still gets its notice).
    virtual void clear() = 0;
    // 0 silent .. 0xFFFF full, per channel (mono streams use `left`); scales the samples.
    virtual void set_volume(uint16_t left, uint16_t right) = 0;
};

// Opens a stream on the backend named by ZOLP_AUDIO_OUT. Null when no backend can be opened
// (for example a WAV file that cannot be created); a trace line says why.
std::unique_ptr<Stream> open_stream(const StreamOptions& options);
// The same for a backend named explicitly ("null", "alsa", "alsa:DEVICE", "wav:PATH").
std::unique_ptr<Stream> open_stream_named(const std::string& name, const StreamOptions& options);

}  // namespace zolp::audio
