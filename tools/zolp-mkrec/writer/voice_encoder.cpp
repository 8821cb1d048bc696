// IMA ADPCM encoder for voice frames, and the synthetic tone.
#include <cmath>

#include "platform/le_bytes.h"
#include "writer/zolp_writer.h"

#include "libs/voice/ima_adpcm.h"

namespace zolp::writer {

namespace {

// One 4-bit code for `sample`, updating predictor and index exactly as a decoder will.
int encode_sample(int sample, int* predictor, int* index) {
    int step = zolp::ima::kStepTable[*index];
    int diff = sample - *predictor;
    int code = 0;
    if (diff < 0) {
        code = 8;
        diff = -diff;
    }
    for (int bit = 4; bit > 0; bit >>= 1, step >>= 1) {
        if (diff >= step) {
            code |= bit;
            diff -= step;
        }
    }
    zolp::ima::apply_code(code, predictor, index);
    return code;
}

}  // namespace

std::vector<unsigned char> encode_voice_frame(const int16_t* samples, int n_codes,
                                              int* step_index) {
    if (n_codes < 0) n_codes = 0;
    if (n_codes > 240) n_codes = 240;
    n_codes &= ~1;
    int index = step_index != nullptr ? *step_index : 0;
    if (index < 0) index = 0;
    if (index > 88) index = 88;
    std::vector<unsigned char> out(8 + static_cast<size_t>(n_codes));
    out[0] = 0x00;
    out[1] = 0x01;
    out[2] = static_cast<unsigned char>((4 + n_codes) / 2);  // payload in 16-bit words
    out[3] = 0x00;
    int predictor = samples[0];
    wr_i16(out.data() + 4, samples[0]);
    out[6] = static_cast<unsigned char>(index);
    out[7] = 0x00;
    for (int b = 0; b < n_codes; ++b) {
        int lo = encode_sample(samples[1 + 2 * b], &predictor, &index);
        int hi = encode_sample(samples[2 + 2 * b], &predictor, &index);
        out[8 + b] = static_cast<unsigned char>(lo | (hi << 4));
    }
    if (step_index != nullptr) *step_index = index;
    return out;
}

std::vector<int16_t> synth_tone(double hz, int64_t first, int count) {
    // One second of the tone, computed once per frequency: the phase restarts every 16000
    // samples, so every value is taken from the table and is the same on every platform.
    thread_local double table_hz = -1.0;
    thread_local std::vector<int16_t> table;
    if (table_hz != hz || table.empty()) {
        const double kPi = 3.14159265358979323846;
        table.resize(16000);
        for (int i = 0; i < 16000; ++i)
            table[i] = static_cast<int16_t>(std::lround(
                8000.0 * std::sin(2.0 * kPi * hz * (static_cast<double>(i) / 16000.0))));
        table_hz = hz;
    }
    std::vector<int16_t> out(count > 0 ? static_cast<size_t>(count) : 0);
    int64_t k = first >= 0 ? first % 16000 : 0;
    for (int i = 0; i < count; ++i) {
        out[i] = table[static_cast<size_t>(k)];
        if (++k == 16000) k = 0;
    }
    return out;
}

}  // namespace zolp::writer
