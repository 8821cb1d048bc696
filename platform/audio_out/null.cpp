// The null sound output: no sound, but buffers take as long as they would on a device, so
// slot release and pacing behave as with real hardware.
#include <algorithm>

#include "platform/audio_out/backend.h"
#include "platform/clock.h"

namespace zolp::audio {
namespace {

class NullBackend final : public Backend {
public:
    explicit NullBackend(const Format& format) : rate_(format.rate) {}
    const char* name() const override { return "null"; }
    bool realtime() const override { return true; }

    // The device clock runs on from where the last buffer ended, or from now after a gap.
    bool play(const int16_t*, size_t frames, Waiter& waiter) override {
        const double start = std::max(monotonic_ms(), ends_at_);
        ends_at_ = start + static_cast<double>(frames) * 1000.0 / rate_;
        if (!waiter.sleep_until(ends_at_)) {
            ends_at_ = 0;  // cut short: the clock starts over with the next buffer
            return false;
        }
        return true;
    }

private:
    const int rate_;
    double ends_at_ = 0;
};

}  // namespace

std::unique_ptr<Backend> open_null_backend(const std::string&, const StreamOptions& options) {
    return std::make_unique<NullBackend>(options.format);
}

}  // namespace zolp::audio
