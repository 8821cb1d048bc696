// The sound library: plays 16 kHz mono 16-bit PCM handed to it in pieces, in order, on its
// own stream of the sound output.
//
// Called from: module start-up and shutdown (Init/UnInit), each decoder-renderer (open, play,
// pause, clear, close). Handle 0 is accepted everywhere and does nothing.
#pragma once

#include <cstdint>

struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
constexpr uint16_t WAVE_FORMAT_PCM = 1;

int ZOLSOUND_Init();
int ZOLSOUND_UnInit();
uint32_t ZOLSOUND_OpenAudioPlay(const WAVEFORMATEX* format, int mode);
int ZOLSOUND_PlayAudio(uint32_t handle, const unsigned char* data, int count);
int ZOLSOUND_PausePlayAudio(uint32_t handle, int pause);
int ZOLSOUND_ClearPlayAudioBuffer(uint32_t handle);
int ZOLSOUND_CloseAudioPlay(uint32_t handle);
