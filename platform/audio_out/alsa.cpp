// The ALSA sound output: plays on the default PCM device, or the one named after "alsa:".
// The header declares snd_lib_error_set_local outside its own extern "C" block.
extern "C" {
#include <alsa/asoundlib.h>
}

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/audio_out/backend.h"
#include "platform/clock.h"
#include "platform/debug_output.h"

namespace zolp::audio {
namespace {

constexpr unsigned kLatencyUs = 50000;  // ring size: how far ahead of the speaker we write
constexpr int kMaxFailures = 8;         // consecutive failed writes before a buffer is given up

class AlsaBackend final : public Backend {
public:
    AlsaBackend(snd_pcm_t* pcm, int channels) : pcm_(pcm), channels_(channels) {}
    ~AlsaBackend() override {
        snd_pcm_drain(pcm_);
        snd_pcm_close(pcm_);
    }
    const char* name() const override { return "alsa"; }
    bool realtime() const override { return true; }

    // Returns once the samples are in the device's ring; the ring holds at most kLatencyUs.
    bool play(const int16_t* samples, size_t frames, Waiter& waiter) override {
        int failures = 0;
        while (frames > 0) {
            const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples, frames);
            if (n >= 0) {
                samples += static_cast<size_t>(n) * static_cast<size_t>(channels_);
                frames -= static_cast<size_t>(n);
                failures = 0;
                continue;
            }
            if (++failures > kMaxFailures) {
                debug_printf("audio_out: ALSA write failed: %s\r\n",
                             snd_strerror(static_cast<int>(n)));
                return false;
            }
            if (n == -EINTR) continue;
            if (n == -EAGAIN) {
                snd_pcm_wait(pcm_, 10);
            } else if (n == -EPIPE) {
                snd_pcm_prepare(pcm_);  // underrun: the ring ran dry while nothing came
            } else if (n == -ESTRPIPE) {
                int r;
                while ((r = snd_pcm_resume(pcm_)) == -EAGAIN) {
                    if (!waiter.sleep_until(monotonic_ms() + 10)) return false;
                }
                if (r < 0) snd_pcm_prepare(pcm_);
            } else if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) {
                debug_printf("audio_out: ALSA write failed: %s\r\n",
                             snd_strerror(static_cast<int>(n)));
                return false;
            }
        }
        return true;
    }

private:
    snd_pcm_t* pcm_;
    const int channels_;
};

// ALSA prints its own messages (no card, unknown device, ...) on standard error. While this
// thread opens a device they go to the trace channel instead; the handler is the thread's own,
// so nothing changes for the rest of the process.
void alsa_message_to_trace(const char* file, int line, const char* func, int err, const char* fmt,
                           va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof(text), fmt, args);
    debug_printf("audio_out: ALSA %s:%d (%s) %s%s%s\r\n", file, line, func, text,
                 err != 0 ? ": " : "", err != 0 ? std::strerror(err < 0 ? -err : err) : "");
}

class AlsaMessagesToTrace {
public:
    AlsaMessagesToTrace() : previous_(snd_lib_error_set_local(alsa_message_to_trace)) {}
    ~AlsaMessagesToTrace() { snd_lib_error_set_local(previous_); }
    AlsaMessagesToTrace(const AlsaMessagesToTrace&) = delete;
    AlsaMessagesToTrace& operator=(const AlsaMessagesToTrace&) = delete;

private:
    snd_local_error_handler_t previous_;
};

}  // namespace

std::unique_ptr<Backend> open_alsa_backend(const std::string& argument,
                                           const StreamOptions& options) {
    const std::string device = argument.empty() ? "default" : argument;
    AlsaMessagesToTrace quiet;
    snd_pcm_t* pcm = nullptr;
    int r = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (r < 0) {
        debug_printf("audio_out: cannot open ALSA device \"%s\": %s\r\n", device.c_str(),
                     snd_strerror(r));
        return nullptr;
    }
    r = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                           static_cast<unsigned>(options.format.channels),
                           static_cast<unsigned>(options.format.rate), 1, kLatencyUs);
    if (r < 0) {
        debug_printf("audio_out: ALSA device \"%s\" refuses the format: %s\r\n", device.c_str(),
                     snd_strerror(r));
        snd_pcm_close(pcm);
        return nullptr;
    }
    return std::make_unique<AlsaBackend>(pcm, options.format.channels);
}

}  // namespace zolp::audio
