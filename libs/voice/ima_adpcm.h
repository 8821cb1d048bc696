// The IMA ADPCM step and index tables, and the one step that both the voice decoder and the
// recorder-side encoder of the writer take per 4-bit code, so the two stay in step exactly.
#pragma once

#include <cstdint>

namespace zolp::ima {

inline constexpr int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
inline constexpr int8_t kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kMaxStepIndex = 88;

// Applies one code to the predictor and step index; returns the new sample.
inline int16_t apply_code(int code, int* predictor, int* index) {
    const int step = kStepTable[*index];
    int diff = step >> 3;
    if (code & 4) diff += step;
    if (code & 2) diff += step >> 1;
    if (code & 1) diff += step >> 2;
    int p = *predictor + ((code & 8) ? -diff : diff);
    p = p > 32767 ? 32767 : (p < -32768 ? -32768 : p);
    *predictor = p;
    int i = *index + kIndexTable[code & 15];
    *index = i < 0 ? 0 : (i > kMaxStepIndex ? kMaxStepIndex : i);
    return static_cast<int16_t>(p);
}

}  // namespace zolp::ima
