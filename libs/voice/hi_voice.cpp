// IMA ADPCM voice frames (format in docs/formats.md): head 00 01 L 00, where L counts the
// 16-bit words of the payload; the payload is the 4-byte state (16-bit LE first sample, step
// index, 0) and n = 2L - 4 code bytes of two 4-bit codes each, low nibble first.
#include "libs/voice/hi_voice.h"

#include "libs/voice/ima_adpcm.h"

#include <cstring>

namespace {

constexpr uint32_t kResetMagic = 0x564F4943;  // marks a state reset for the ADPCM codec
constexpr int kMaxCodeBytes = (HI_VOICE_MAX_SAMPLES - 1) / 2;

struct State {
    uint32_t magic;
    int16_t selector;
};
static_assert(sizeof(State) <= HI_VOICE_STATE_SIZE, "decoder state must fit the caller's block");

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
        out[n++] = zolp::ima::apply_code(byte & 0x0F, &predictor, &index);
        out[n++] = zolp::ima::apply_code(byte >> 4, &predictor, &index);
    }
    *samples = static_cast<int16_t>(n);
    return 0;
}
