// IMA ADPCM voice frames (format in docs/formats.md): head 00 01 L 00, where L counts the
// 16-bit words of the payload; the payload is the 4-byte state (16-bit LE first sample, step
// index, 0) and n = 2L - 4 code bytes of two 4-bit codes each, low nibble first.
#include "libs/voice/hi_voice.h"

#include <cstring>

namespace {

constexpr uint32_t kResetMagic = 0x564F4943;  // marks a state reset for the ADPCM codec
constexpr int kMaxCodeBytes = (HI_VOICE_MAX_SAMPLES - 1) / 2;

struct State {
    uint32_t magic;
    int16_t selector;
};
static_assert(sizeof(State) <= HI_VOICE_STATE_SIZE, "decoder state must fit the caller's block");

const int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
const int8_t kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

int16_t decode_nibble(int code, int* predictor, int* index) {
    const int step = kStepTable[*index];
    int diff = step >> 3;
    if (code & 4) diff += step;
    if (code & 2) diff += step >> 1;
    if (code & 1) diff += step >> 2;
    int p = (code & 8) ? *predictor - diff : *predictor + diff;
    if (p > 32767) p = 32767;
    if (p < -32768) p = -32768;
    *predictor = p;
    int i = *index + kIndexTable[code];
    *index = i < 0 ? 0 : (i > 88 ? 88 : i);
    return static_cast<int16_t>(p);
}

}  // namespace

int HI_VOICE_DecReset(void* state, int16_t selector) {
    if (state == nullptr) return -1;
    State s{};
    if (selector == HI_VOICE_CODEC_ADPCM) {
        s.magic = kResetMagic;
        s.selector = selector;
    }
    std::memcpy(state, &s, sizeof(s));
    return selector == HI_VOICE_CODEC_ADPCM ? 0 : -1;
}

int HI_VOICE_DecodeFrame(void* state, const unsigned char* frame, int frame_bytes, int16_t* out,
                         int16_t* samples) {
    if (samples != nullptr) *samples = 0;
    if (state == nullptr || frame == nullptr || out == nullptr || samples == nullptr) return -1;
    State s;
    std::memcpy(&s, state, sizeof(s));
    if (s.magic != kResetMagic || s.selector != HI_VOICE_CODEC_ADPCM) return -2;
    if (frame_bytes < 8) return -3;
    if (frame[0] != 0x00 || frame[1] != 0x01 || frame[3] != 0x00) return -4;
    const int words = frame[2];
    if (frame_bytes < 4 + 2 * words) return -3;
    const int code_bytes = 2 * words - 4;
    if (code_bytes < 0 || code_bytes > kMaxCodeBytes) return -5;
    int predictor = static_cast<int16_t>(frame[4] | (frame[5] << 8));
    int index = frame[6];
    if (index > 88) return -6;

    out[0] = static_cast<int16_t>(predictor);
    int n = 1;
    for (int i = 0; i < code_bytes; ++i) {
        const int byte = frame[8 + i];
        out[n++] = decode_nibble(byte & 0x0F, &predictor, &index);
        out[n++] = decode_nibble(byte >> 4, &predictor, &index);
    }
    *samples = static_cast<int16_t>(n);
    return 0;
}
