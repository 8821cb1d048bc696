// The sound library: pieces play in order on its own stream; handle 0 and stale handles are
// accepted without harm.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "libs/zolsound/zolsound.h"
#include "platform/clock.h"
#include "support/temp_dir.h"

namespace {

// Exercises the sound library through its C-style calls, with a fixture that starts and stops the
// library around each test and puts the environment variable for the output back. A test sets that
// variable before opening a handle, because the output is chosen from it. Frames are then played,
// paused or cleared through the handle, and closing it completes the WAV file that the test reads.
// The format here is mono at 16000 Hz with 2 bytes per sample, so a frame of 480 bytes lasts 15
// ms.
const WAVEFORMATEX kFormat = {WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class ZolSound : public ::testing::Test {
protected:
    // Saves the variable before a test body can change it. The flag tells an unset variable from
    // an empty one.
    void SetUp() override {
        const char* old = std::getenv("ZOLP_AUDIO_OUT");
        had_ = old != nullptr;
        if (had_) saved_ = old;
        ZOLSOUND_Init();
    }
    void TearDown() override {
        // Shuts the library down first, so streams a test left open are closed before the
        // environment changes.
        ZOLSOUND_UnInit();
        if (had_) {
            setenv("ZOLP_AUDIO_OUT", saved_.c_str(), 1);
        } else {
            unsetenv("ZOLP_AUDIO_OUT");
        }
    }
    zolp_test::TempDir dir_;
    bool had_ = false;
    std::string saved_;
};

TEST_F(ZolSound, FramesPlayInTheOrderGiven) {
    const std::string path = dir_.file("lib.wav");
    setenv("ZOLP_AUDIO_OUT", ("wav:" + path).c_str(), 1);
    const uint32_t h = ZOLSOUND_OpenAudioPlay(&kFormat, 1);
    ASSERT_NE(h, 0u);
    std::vector<uint8_t> expected;
    for (int frame = 0; frame < 20; ++frame) {
        std::vector<uint8_t> b(480);
        // Each frame starts 7 higher than the one before and wraps at 256, so frames in the wrong
        // order fail the comparison.
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(frame * 7 + i);
        EXPECT_EQ(ZOLSOUND_PlayAudio(h, b.data(), 480), 0);
        expected.insert(expected.end(), b.begin(), b.end());
    }
    // Closing must not cut off queued sound: all 20 frames, 9600 bytes, are expected in the file
    // right after it returns.
    EXPECT_EQ(ZOLSOUND_CloseAudioPlay(h), 0);
    // The library's stream adds its role to the file name, so the file is not at the path given in
    // the variable.
    std::vector<uint8_t> f = read_file(dir_.file("lib-zolsound.wav"));
    ASSERT_EQ(f.size(), 44 + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), f.begin() + 44));
}

TEST_F(ZolSound, HandleZeroAndClosedHandlesDoNothing) {
    setenv("ZOLP_AUDIO_OUT", "null", 1);
    std::vector<uint8_t> b(480, 1);
    EXPECT_EQ(ZOLSOUND_PlayAudio(0, b.data(), 480), 0);
    EXPECT_EQ(ZOLSOUND_PausePlayAudio(0, 1), 0);
    EXPECT_EQ(ZOLSOUND_ClearPlayAudioBuffer(0), 0);
    EXPECT_EQ(ZOLSOUND_CloseAudioPlay(0), 0);
    const uint32_t h = ZOLSOUND_OpenAudioPlay(&kFormat, 1);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(ZOLSOUND_CloseAudioPlay(h), 0);
    // A closed handle gives -1 where handle 0 gave 0, so callers can tell a stale handle from one
    // that never opened. A second close fails the same way.
    EXPECT_EQ(ZOLSOUND_PlayAudio(h, b.data(), 480), -1);
    EXPECT_EQ(ZOLSOUND_PausePlayAudio(h, 0), -1);
    EXPECT_EQ(ZOLSOUND_ClearPlayAudioBuffer(h), -1);
    EXPECT_EQ(ZOLSOUND_CloseAudioPlay(h), -1);
}

TEST_F(ZolSound, OnlySixteenBitPcmOpens) {
    struct Case {
        WAVEFORMATEX format;
        bool opens;
    };
    // The refused formats each break one thing: 8 bits per sample, a format tag other than PCM, no
    // channels, and a rate of 0.
    const Case cases[] = {
        {kFormat, true},
        {{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0}, true},
        {{WAVE_FORMAT_PCM, 1, 16000, 16000, 1, 8, 0}, false},
        {{2, 1, 16000, 32000, 2, 16, 0}, false},
        {{WAVE_FORMAT_PCM, 0, 16000, 32000, 2, 16, 0}, false},
        {{WAVE_FORMAT_PCM, 1, 0, 0, 2, 16, 0}, false},
    };
    for (const Case& c : cases) {
        const uint32_t h = ZOLSOUND_OpenAudioPlay(&c.format, 1);
        EXPECT_EQ(h != 0, c.opens) << c.format.nChannels << " " << c.format.wBitsPerSample;
        if (h != 0) ZOLSOUND_CloseAudioPlay(h);
    }
    // A null format gives handle 0, the same answer as a refused one.
    EXPECT_EQ(ZOLSOUND_OpenAudioPlay(nullptr, 1), 0u);
}

// Paused, the frames wait and the queue's bound drops the excess; clear empties it, and after
// resuming new frames play again.
TEST_F(ZolSound, PauseHoldsClearDropsResumePlays) {
    const std::string path = dir_.file("pause.wav");
    setenv("ZOLP_AUDIO_OUT", ("wav:" + path).c_str(), 1);
    const uint32_t h = ZOLSOUND_OpenAudioPlay(&kFormat, 1);
    ASSERT_NE(h, 0u);
    std::vector<uint8_t> held(480, 0x11), after(480, 0x22);
    EXPECT_EQ(ZOLSOUND_PausePlayAudio(h, 1), 0);
    int refused = 0;
    // 100 frames of 15 ms make 1.5 seconds, more than the queue holds, so some must be refused
    // while nothing drains.
    for (int i = 0; i < 100; ++i) refused += ZOLSOUND_PlayAudio(h, held.data(), 480) != 0;
    EXPECT_GT(refused, 0);  // about a second is held at most
    // Clearing has to come before resuming; otherwise the held frames would start to reach the
    // file.
    EXPECT_EQ(ZOLSOUND_ClearPlayAudioBuffer(h), 0);
    EXPECT_EQ(ZOLSOUND_PausePlayAudio(h, 0), 0);
    EXPECT_EQ(ZOLSOUND_PlayAudio(h, after.data(), 480), 0);
    EXPECT_EQ(ZOLSOUND_CloseAudioPlay(h), 0);
    std::vector<uint8_t> f = read_file(dir_.file("pause-zolsound.wav"));
    // Exactly one frame is left. Its fill value differs from that of the held frames, so a held
    // one in its place would be noticed.
    ASSERT_EQ(f.size(), 44u + 480u);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), f.begin() + 44));
}

TEST_F(ZolSound, UnInitClosesWhatIsStillOpen) {
    setenv("ZOLP_AUDIO_OUT", "null", 1);
    const uint32_t h = ZOLSOUND_OpenAudioPlay(&kFormat, 1);
    ASSERT_NE(h, 0u);
    std::vector<uint8_t> b(480, 3);
    EXPECT_EQ(ZOLSOUND_PlayAudio(h, b.data(), 480), 0);
    // Called with the handle still open, it must end that handle: the next play call gets -1.
    ZOLSOUND_UnInit();
    EXPECT_EQ(ZOLSOUND_PlayAudio(h, b.data(), 480), -1);
    ZOLSOUND_Init();  // TearDown's UnInit
}

}  // namespace
