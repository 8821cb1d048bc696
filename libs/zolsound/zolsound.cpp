#include "libs/zolsound/zolsound.h"

#include <atomic>

#include "platform/debug_output.h"

namespace {
std::atomic<int> g_init_count{0};
}

int ZOLSOUND_Init() {
    g_init_count.fetch_add(1);
    zolp::debug_output("ZOLSOUND_Init\r\n");
    return 0;
}

int ZOLSOUND_UnInit() {
    if (g_init_count.load() > 0) g_init_count.fetch_sub(1);
    zolp::debug_output("ZOLSOUND_UnInit\r\n");
    return 0;
}

// Playback streams arrive with the sound output layer; until then nothing is opened.
uint32_t ZOLSOUND_OpenAudioPlay(const WAVEFORMATEX*, int) { return 0; }
int ZOLSOUND_PlayAudio(uint32_t, const unsigned char*, int) { return 0; }
int ZOLSOUND_PausePlayAudio(uint32_t, int) { return 0; }
int ZOLSOUND_ClearPlayAudioBuffer(uint32_t) { return 0; }
int ZOLSOUND_CloseAudioPlay(uint32_t) { return 0; }
