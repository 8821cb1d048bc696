// The voice decoder on hand-built frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "libs/voice/hi_voice.h"

namespace {

// Head 00 01 L 00, state (predictor LE, step index, 0), then the code bytes.
// The code bytes come in pairs: L counts 16-bit words.
std::vector<uint8_t> frame(int16_t predictor, int index, const std::vector<uint8_t>& codes) {
    EXPECT_EQ(codes.size() % 2, 0u);
    const int words = static_cast<int>((4 + codes.size()) / 2);
    std::vector<uint8_t> f(8 + codes.size(), 0);
    f[1] = 0x01;
    f[2] = static_cast<uint8_t>(words);
    f[4] = static_cast<uint8_t>(predictor & 0xFF);
    f[5] = static_cast<uint8_t>((predictor >> 8) & 0xFF);
    f[6] = static_cast<uint8_t>(index);
    std::copy(codes.begin(), codes.end(), f.begin() + 8);
    return f;
}

struct Decoded {
    int result;
    std::vector<int16_t> samples;
};

Decoded decode(const std::vector<uint8_t>& f, int16_t selector = HI_VOICE_CODEC_ADPCM) {
    alignas(8) unsigned char state[HI_VOICE_STATE_SIZE];
    Decoded d;
    HI_VOICE_DecReset(state, selector);
    int16_t out[HI_VOICE_MAX_SAMPLES + 16];
    int16_t n = -1;
    d.result = HI_VOICE_DecodeFrame(state, f.data(), static_cast<int>(f.size()), out, &n);
    if (d.result == 0) d.samples.assign(out, out + n);
    return d;
}

// Expected values worked out by hand from the IMA ADPCM step and index tables.
TEST(VoiceDecoder, DecodesHandBuiltFrames) {
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        std::vector<int16_t> samples;
    };
    const Case cases[] = {
        {"predictor only", frame(1234, 0, {}), {1234}},
        // step 7: code 7 adds 0+7+3+1 = 11 (index 8, step 16); code 0xF takes 2+16+8+4 = 30
        // (index 16, step 34); code 8 takes 4 (index 15, step 31); code 0 adds 3.
        {"low nibble first", frame(0, 0, {0xF7, 0x08}), {0, 11, -19, -23, -20}},
        // code 0 adds step >> 3 and lowers the index, never below 0.
        {"index stays at 0", frame(-5, 0, {0x00, 0x00}), {-5, -5, -5, -5, -5}},
        // step 32767 (index 88, where codes 7 and 0xF keep it): code 7 adds 61436 and
        // saturates at the top, code 0xF takes 61436, the second time past the bottom.
        {"clamped", frame(32000, 88, {0x77, 0xFF}), {32000, 32767, 32767, -28669, -32768}},
        // index 10 (step 19): code 4 adds 2 + 19 = 21; index 12 (step 23): code 1 adds 2 + 5;
        // index 11 (step 21) and 10 (step 19): code 0 adds 2 each.
        {"step follows the index", frame(100, 10, {0x14, 0x00}), {100, 121, 128, 130, 132}},
    };
    for (const Case& c : cases) {
        Decoded d = decode(c.frame);
        EXPECT_EQ(d.result, 0) << c.name;
        EXPECT_EQ(d.samples, c.samples) << c.name;
    }
}

TEST(VoiceDecoder, FullFrameGives481SamplesAndFollowsASmoothSignal) {
    // A slow ramp coded as steady small rises: every code 2 adds step/2 + step/8.
    std::vector<uint8_t> codes(240, 0x22);
    Decoded d = decode(frame(0, 0, codes));
    ASSERT_EQ(d.result, 0);
    ASSERT_EQ(d.samples.size(), 481u);
    for (size_t i = 1; i < d.samples.size(); ++i) EXPECT_GE(d.samples[i], d.samples[i - 1]) << i;
}

TEST(VoiceDecoder, RefusesWhatIsNotAVoiceFrame) {
    const std::vector<uint8_t> good = frame(0, 0, {0x12, 0x34});
    auto with = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> f = good;
        f[at] = v;
        return f;
    };
    std::vector<uint8_t> oversized = frame(0, 0, std::vector<uint8_t>(242, 0));  // L = 123
    std::vector<uint8_t> too_short_length = good;
    too_short_length[2] = 1;  // L = 1: no room for the state
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        int16_t selector;
    };
    const Case cases[] = {
        {"selector 1", good, 1},
        {"selector 0", good, 0},
        {"head byte 0", with(0, 0x01), 3},
        {"head byte 1", with(1, 0x00), 3},
        {"head byte 3", with(3, 0x02), 3},
        {"step index 89", with(6, 89), 3},
        {"step index 255", with(6, 255), 3},
        {"more than 240 code bytes", oversized, 3},
        {"length below the state", too_short_length, 3},
        {"truncated by one byte", std::vector<uint8_t>(good.begin(), good.end() - 1), 3},
        {"head only", std::vector<uint8_t>(good.begin(), good.begin() + 4), 3},
        {"empty", {}, 3},
    };
    for (const Case& c : cases) {
        Decoded d = decode(c.frame, c.selector);
        EXPECT_NE(d.result, 0) << c.name;
    }
    // Bytes after the frame are not part of it.
    std::vector<uint8_t> longer = good;
    longer.push_back(0xEE);
    Decoded d = decode(longer);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.samples.size(), 5u);
}

TEST(VoiceDecoder, NullArgumentsAndUnresetStateFail) {
    std::vector<uint8_t> f = frame(0, 0, {});
    unsigned char state[HI_VOICE_STATE_SIZE] = {};
    int16_t out[HI_VOICE_MAX_SAMPLES];
    int16_t n = 0;
    EXPECT_NE(HI_VOICE_DecodeFrame(state, f.data(), static_cast<int>(f.size()), out, &n), 0);
    EXPECT_NE(HI_VOICE_DecReset(nullptr, 3), 0);
    ASSERT_EQ(HI_VOICE_DecReset(state, 3), 0);
    EXPECT_NE(HI_VOICE_DecodeFrame(nullptr, f.data(), 8, out, &n), 0);
    EXPECT_NE(HI_VOICE_DecodeFrame(state, nullptr, 8, out, &n), 0);
    EXPECT_NE(HI_VOICE_DecodeFrame(state, f.data(), 8, nullptr, &n), 0);
    EXPECT_NE(HI_VOICE_DecodeFrame(state, f.data(), 8, out, nullptr), 0);
    EXPECT_EQ(HI_VOICE_DecodeFrame(state, f.data(), 8, out, &n), 0);
    EXPECT_EQ(n, 1);
}

}  // namespace
