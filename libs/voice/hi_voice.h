// The voice decoder: one voice frame (the bytes after a unit's 56-byte frame header) to at most
// 481 16-bit PCM samples, 16000 Hz mono. The frame format is in docs/formats.md.
//
// Each decoder state belongs to one caller at a time; every decode starts with a reset.
#pragma once

#include <cstdint>

// Size of the state block a caller hands to every call.
constexpr int HI_VOICE_STATE_SIZE = 64;
// Codec selector of the voice frames of recordings.
constexpr int16_t HI_VOICE_CODEC_ADPCM = 3;
constexpr int HI_VOICE_MAX_SAMPLES = 481;

// Resets `state` for the codec `selector`; non-zero when the selector is unknown.
int HI_VOICE_DecReset(void* state, int16_t selector);
// Decodes one frame into `out` (room for HI_VOICE_MAX_SAMPLES samples); `*samples` receives the
// number produced. 0 on success, non-zero when the frame is not a valid voice frame.
// `frame_bytes` bounds the read: no byte at or past frame + frame_bytes is touched.
int HI_VOICE_DecodeFrame(void* state, const unsigned char* frame, int frame_bytes, int16_t* out,
                         int16_t* samples);
