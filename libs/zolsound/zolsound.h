// The sound library: plays 16 kHz mono 16-bit PCM handed to it in pieces, in order, on its
// own stream of the sound output (platform/audio_out; with "wav:PATH" each player writes its
// own file, PATH with "-zolsound" before ".wav").
//
// Called from: module start-up and shutdown (Init/UnInit), each decoder-renderer (open, play,
// pause, clear, close), on any thread. Handle 0 is accepted everywhere, does nothing and
// returns 0; other values that are not open handles return -1. A player's stream is opened with
// its first piece of sound, so players that never play open no device.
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
// Closes every player still open.
int ZOLSOUND_UnInit();
// A new player for 16-bit PCM of the given rate and 1 or 2 channels; 0 when the format is
// not that. `mode` is accepted and not used.
uint32_t ZOLSOUND_OpenAudioPlay(const WAVEFORMATEX* format, int mode);
// Queues `count` bytes; pieces play in the order given. About one second of sound is held at
// most: a piece beyond that is dropped (-1), as sound skips rather than lags.
int ZOLSOUND_PlayAudio(uint32_t handle, const unsigned char* data, int count);
int ZOLSOUND_PausePlayAudio(uint32_t handle, int pause);
// Drops every piece not yet played.
int ZOLSOUND_ClearPlayAudioBuffer(uint32_t handle);
int ZOLSOUND_CloseAudioPlay(uint32_t handle);
