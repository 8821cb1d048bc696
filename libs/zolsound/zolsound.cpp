#include "libs/zolsound/zolsound.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "platform/audio_out/audio_out.h"
#include "platform/debug_output.h"

namespace {

constexpr int kQueuedMs = 1000;

// One open player. Its stream comes with the first piece; an open that failed is not retried.
struct Player {
    std::mutex mutex;  // guards everything below
    zolp::audio::Format format;
    std::unique_ptr<zolp::audio::Stream> stream;
    bool stream_failed = false;
    bool paused = false;
};

std::atomic<int> g_init_count{0};

// The open players. Built on first use and never destroyed: the module's shutdown hook
// (ZOLSOUND_UnInit) and players' threads still running at exit find it whatever the order in
// which the process destroys its static objects.
struct Registry {
    std::mutex mutex;  // guards the map and the next handle
    std::map<uint32_t, std::shared_ptr<Player>> players;
    uint32_t next_handle = 1;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

std::shared_ptr<Player> find_player(uint32_t handle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.players.find(handle);
    return it != r.players.end() ? it->second : nullptr;
}

}  // namespace

int ZOLSOUND_Init() {
    g_init_count.fetch_add(1);
    zolp::debug_output("ZOLSOUND_Init\r\n");
    return 0;
}

int ZOLSOUND_UnInit() {
    if (g_init_count.load() > 0) g_init_count.fetch_sub(1);
    zolp::debug_output("ZOLSOUND_UnInit\r\n");
    if (g_init_count.load() == 0) {
        std::map<uint32_t, std::shared_ptr<Player>> players;
        {
            Registry& r = registry();
            std::lock_guard<std::mutex> lock(r.mutex);
            players.swap(r.players);
        }
    }  // the streams close here, outside the registry's lock
    return 0;
}

uint32_t ZOLSOUND_OpenAudioPlay(const WAVEFORMATEX* format, int) {
    if (format == nullptr || format->wFormatTag != WAVE_FORMAT_PCM ||
        format->wBitsPerSample != 16 || format->nChannels < 1 || format->nChannels > 2 ||
        format->nSamplesPerSec == 0 || format->nSamplesPerSec > 384000) {
        return 0;
    }
    auto player = std::make_shared<Player>();
    player->format.rate = static_cast<int>(format->nSamplesPerSec);
    player->format.channels = format->nChannels;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    uint32_t handle = r.next_handle++;
    if (r.next_handle == 0) r.next_handle = 1;
    r.players[handle] = std::move(player);
    return handle;
}

int ZOLSOUND_PlayAudio(uint32_t handle, const unsigned char* data, int count) {
    if (handle == 0) return 0;
    std::shared_ptr<Player> p = find_player(handle);
    if (!p || data == nullptr || count <= 0) return -1;
    std::lock_guard<std::mutex> lock(p->mutex);
    if (!p->stream && !p->stream_failed) {
        zolp::audio::StreamOptions options;
        options.format = p->format;
        options.role = "zolsound";
        options.max_queued_ms = kQueuedMs;
        p->stream = zolp::audio::open_stream(options);
        p->stream_failed = !p->stream;
        if (p->stream) p->stream->set_paused(p->paused);
    }
    if (!p->stream) return -1;
    return p->stream->write(data, static_cast<size_t>(count), 0) ? 0 : -1;
}

int ZOLSOUND_PausePlayAudio(uint32_t handle, int pause) {
    if (handle == 0) return 0;
    std::shared_ptr<Player> p = find_player(handle);
    if (!p) return -1;
    std::lock_guard<std::mutex> lock(p->mutex);
    p->paused = pause != 0;
    if (p->stream) p->stream->set_paused(p->paused);
    return 0;
}

int ZOLSOUND_ClearPlayAudioBuffer(uint32_t handle) {
    if (handle == 0) return 0;
    std::shared_ptr<Player> p = find_player(handle);
    if (!p) return -1;
    std::lock_guard<std::mutex> lock(p->mutex);
    if (p->stream) p->stream->clear();
    return 0;
}

int ZOLSOUND_CloseAudioPlay(uint32_t handle) {
    if (handle == 0) return 0;
    std::shared_ptr<Player> p;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.players.find(handle);
        if (it == r.players.end()) return -1;
        p = std::move(it->second);
        r.players.erase(it);
    }
    // A call still running on another thread holds its own reference; the last one closes.
    return 0;
}
