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
std::mutex g_players_mutex;
std::map<uint32_t, std::shared_ptr<Player>> g_players;
uint32_t g_next_handle = 1;

std::shared_ptr<Player> find_player(uint32_t handle) {
    std::lock_guard<std::mutex> lock(g_players_mutex);
    auto it = g_players.find(handle);
    return it != g_players.end() ? it->second : nullptr;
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
            std::lock_guard<std::mutex> lock(g_players_mutex);
            players.swap(g_players);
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
    std::lock_guard<std::mutex> lock(g_players_mutex);
    uint32_t handle = g_next_handle++;
    if (g_next_handle == 0) g_next_handle = 1;
    g_players[handle] = std::move(player);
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
        std::lock_guard<std::mutex> lock(g_players_mutex);
        auto it = g_players.find(handle);
        if (it == g_players.end()) return -1;
        p = std::move(it->second);
        g_players.erase(it);
    }
    // A call still running on another thread holds its own reference; the last one closes.
    return 0;
}
