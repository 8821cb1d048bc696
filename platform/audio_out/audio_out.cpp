// The stream framework: one queue and one thread per stream, feeding the chosen backend.
#include "platform/audio_out/audio_out.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio_out/backend.h"
#include "platform/clock.h"
#include "platform/debug_output.h"

namespace zolp::audio {
namespace {

struct BackendEntry {
    const char* name;
    std::unique_ptr<Backend> (*open)(const std::string& argument, const StreamOptions& options);
};

// open_stream_named takes the first entry for an unknown name, so alsa has to stay first.
const BackendEntry kBackends[] = {
    {"alsa", open_alsa_backend},
    {"null", open_null_backend},
    {"wav", open_wav_backend},
};

struct Buffer {
    std::vector<int16_t> samples;
    uint64_t tag = 0;
};

// Callers only change the queue and flags under `mutex_`; the thread in run() plays and calls back
// with the mutex released, so a long play does not hold up write or clear. Because the stream is
// itself the Waiter, a backend's sleep is woken through the same `cv_` as the queue.
class QueuedStream final : public Stream, private Waiter {
public:
    QueuedStream(std::unique_ptr<Backend> backend, const StreamOptions& options)
        : backend_(std::move(backend)), format_(options.format) {
        // Counted in frames: 2000 ms at 16000 Hz gives 32000. A result of 0 turns the limit off in
        // write.
        max_queued_frames_ =
            static_cast<size_t>(options.max_queued_ms) * static_cast<size_t>(format_.rate) / 1000u;
        thread_ = std::thread([this] { run(); });
    }

    ~QueuedStream() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        // The join must come before the backend goes: run() may still be playing the rest of the
        // queue into it.
        thread_.join();
        backend_.reset();
    }

    const char* backend_name() const override { return backend_->name(); }

    void set_played_callback(PlayedCallback callback) override {
        std::lock_guard<std::mutex> lock(mutex_);
        on_played_ = std::move(callback);
    }

    bool write(const uint8_t* data, size_t bytes, uint64_t tag) override {
        // A stereo frame takes 4 bytes, so 10 bytes give 2 frames. Null data counts as zero
        // frames, yet the empty buffer is still queued and its tag notified.
        const size_t frame_bytes = 2u * static_cast<size_t>(format_.channels);
        const size_t frames = data != nullptr ? bytes / frame_bytes : 0;
        Buffer buffer;
        buffer.tag = tag;
        buffer.samples.resize(frames * static_cast<size_t>(format_.channels));
        for (size_t i = 0; i < buffer.samples.size(); ++i) {
            buffer.samples[i] = static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return false;
            // A buffer larger than the whole limit is taken when nothing is queued, since it could
            // never get in otherwise. With a limit of 32000, 4000 frames on top of 30000 are
            // refused, but 40000 on an empty queue are accepted.
            if (max_queued_frames_ > 0 && queued_frames_ + frames > max_queued_frames_ &&
                queued_frames_ > 0) {
                return false;
            }
            queued_frames_ += frames;
            queue_.push_back(std::move(buffer));
        }
        cv_.notify_all();
        return true;
    }

    void set_paused(bool paused) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            paused_ = paused;
        }
        cv_.notify_all();
    }

    void clear() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Only the tags are kept here; the stream's thread gives the notices after the buffer
            // it is playing, which keeps them in write order.
            for (Buffer& b : queue_) dropped_.push_back(b.tag);
            queue_.clear();
            queued_frames_ = 0;
            // Ends a sleep_until in progress, so a buffer the backend is waiting out is cut short
            // too.
            ++generation_;
        }
        cv_.notify_all();
    }

    void set_volume(uint16_t left, uint16_t right) override {
        std::lock_guard<std::mutex> lock(mutex_);
        volume_[0] = left;
        volume_[1] = right;
    }

private:
    // Waiter: the backend's pacing sleeps here so that close and clear cut them short.
    bool sleep_until(double until_ms) override {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t generation = generation_;
        // Each accepted write also notifies `cv_`, and a wait can wake for no reason, so the
        // remaining time is worked out anew on each round.
        while (!stopping_ && generation_ == generation) {
            const double left = until_ms - monotonic_ms();
            if (left <= 0) return true;
            cv_.wait_for(lock, std::chrono::duration<double, std::milli>(left));
        }
        return false;
    }

    void apply_volume(std::vector<int16_t>& samples, uint16_t left, uint16_t right) const {
        if (left == 0xFFFF && right == 0xFFFF) return;
        const int channels = format_.channels;
        for (size_t i = 0; i < samples.size(); ++i) {
            const int32_t v = (channels == 2 && i % 2 == 1) ? right : left;
            // 0xFFFF is full volume: a sample of 1000 at 0x8000 becomes 32768000 / 65535 = 500.
            // The largest product, 32768 * 65535, still fits in 32 bits.
            samples[i] = static_cast<int16_t>(static_cast<int32_t>(samples[i]) * v / 0xFFFF);
        }
    }

    void play(Buffer& b, uint16_t left, uint16_t right) {
        apply_volume(b.samples, left, right);
        backend_->play(b.samples.data(), b.samples.size() / static_cast<size_t>(format_.channels),
                       *this);
    }

    void notify(PlayedCallback& callback, const std::vector<uint64_t>& tags) {
        if (!callback) return;
        for (uint64_t tag : tags) callback(tag);
    }

    // The stream's thread: plays the queue in order and gives each buffer's notice.
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // Closing and cleared tags wake the thread even while paused; only starting a buffer
            // waits for the pause to end.
            cv_.wait(lock, [this] {
                return stopping_ || !dropped_.empty() || (!paused_ && !queue_.empty());
            });
            PlayedCallback callback = on_played_;
            std::vector<uint64_t> dropped;
            dropped.swap(dropped_);
            if (stopping_) {
                // A file gets everything written; a device drops what has not been heard.
                std::deque<Buffer> rest;
                // With `stopping_` set, write refuses new buffers, so this is the last of the
                // queue. Its notices follow those of tags cleared earlier.
                rest.swap(queue_);
                lock.unlock();
                const uint16_t left = volume_[0], right = volume_[1];
                for (Buffer& b : rest) {
                    if (!backend_->realtime()) play(b, left, right);
                    dropped.push_back(b.tag);
                }
                notify(callback, dropped);
                return;
            }
            if (!dropped.empty()) {
                lock.unlock();
                notify(callback, dropped);
                lock.lock();
                // The queue or flags may have changed while the mutex was released, so the wait
                // condition is tested again before the queue is touched.
                continue;
            }
            Buffer b = std::move(queue_.front());
            queue_.pop_front();
            const size_t frames = b.samples.size() / static_cast<size_t>(format_.channels);
            // The frames are given back before playing, so the buffer being played does not count
            // against the limit in write. The volume is fixed here too; a later change applies
            // from the next buffer.
            queued_frames_ -= frames;
            const uint16_t left = volume_[0], right = volume_[1];
            lock.unlock();
            play(b, left, right);
            if (callback) callback(b.tag);
            lock.lock();
        }
    }

    std::unique_ptr<Backend> backend_;
    const Format format_;
    size_t max_queued_frames_ = 0;

    std::mutex mutex_;  // guards everything below
    std::condition_variable cv_;
    std::deque<Buffer> queue_;
    size_t queued_frames_ = 0;
    std::vector<uint64_t> dropped_;  // tags cleared, still to be notified
    PlayedCallback on_played_;
    uint16_t volume_[2] = {0xFFFF, 0xFFFF};
    uint64_t generation_ = 0;
    bool paused_ = false;
    bool stopping_ = false;

    std::thread thread_;  // last: started once everything above exists
};

}  // namespace

std::unique_ptr<Stream> open_stream_named(const std::string& name, const StreamOptions& options) {
    // The stream divides by the channel count and the null backend by the rate, so a zero must not
    // get past this point.
    if (options.format.rate <= 0 || options.format.channels < 1 || options.format.channels > 2) {
        debug_printf("audio_out: unsupported format %d Hz, %d channels\r\n", options.format.rate,
                     options.format.channels);
        return nullptr;
    }
    const size_t colon = name.find(':');
    // Only the first colon splits: "alsa:hw:0" gives "alsa" and "hw:0". Without a colon the whole
    // name is the kind.
    const std::string kind = name.substr(0, colon);
    const std::string argument = colon == std::string::npos ? "" : name.substr(colon + 1);
    const BackendEntry* entry = nullptr;
    for (const BackendEntry& e : kBackends) {
        if (kind == e.name) entry = &e;
    }
    if (entry == nullptr) {
        debug_printf("audio_out: unknown sound output \"%s\", using alsa\r\n", name.c_str());
        entry = &kBackends[0];
    }
    std::unique_ptr<Backend> backend = entry->open(argument, options);
    if (!backend && entry->open == open_alsa_backend) {
        debug_output("audio_out: ALSA cannot open, using null\r\n");
        backend = open_null_backend("", options);
    }
    if (!backend) return nullptr;
    return std::make_unique<QueuedStream>(std::move(backend), options);
}

std::unique_ptr<Stream> open_stream(const StreamOptions& options) {
    const char* env = std::getenv("ZOLP_AUDIO_OUT");
    return open_stream_named(env != nullptr && *env != '\0' ? env : "alsa", options);
}

}  // namespace zolp::audio
