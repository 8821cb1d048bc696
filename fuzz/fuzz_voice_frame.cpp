// The voice frame: the decoder on the bare frame, and the decoder-renderer's decode of a frame
// unit (56-byte head, then the frame).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "libs/voice/hi_voice.h"
#include "playsdk/engine/video_filter_h264.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    alignas(16) unsigned char state[HI_VOICE_STATE_SIZE];
    int16_t pcm[HI_VOICE_MAX_SAMPLES];
    int16_t samples = 0;
    const int16_t selector = size > 0 ? static_cast<int16_t>(data[0] % 4) : 3;
    HI_VOICE_DecReset(state, selector);
    if (size > 1) HI_VOICE_DecodeFrame(state, data + 1, static_cast<int>(size - 1), pcm, &samples);
    int n = 0;
    VideoFilterH264::DecodeVoiceUnit(data, static_cast<int>(size), pcm, &n);
    return 0;
}
