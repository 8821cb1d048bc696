// Sound of the decoder-renderer: voice units reach the wave-out device as decoded PCM and
// 540-byte units reach the sound library only, on both routes (video queue and audio queue).
// Each case plays in a child process, whose exit finishes the WAV files that are then read.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "libs/voice/hi_voice.h"
#include "platform/clock.h"
#include "platform/tick_clock.h"
#include "platform/video_out/video_out.h"
#include "playsdk/engine/video_filter_h264.h"
#include "support/temp_dir.h"
#include "video_filter_support.h"

namespace {

using zolp_test::Bytes;

Bytes VoiceUnit(int seed) {
    Bytes codes(240);
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint8_t>(i * 37 + seed);
    zolp_test::UnitHead h;
    h.stream_kind = 21;
    h.frame_code = 10;
    return zolp_test::MakeUnit(h,
                               zolp_test::VoiceFrame(static_cast<int16_t>(seed * 100), 20, codes));
}

Bytes SoundUnit(int seed) {
    zolp_test::UnitHead h;
    h.stream_kind = 21;
    h.frame_code = 10;
    Bytes payload(540 - 56);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i + seed);
    return zolp_test::MakeUnit(h, payload);
}

Bytes WavData(const std::string& path) {
    Bytes f = zolp_test::ReadAll(path);
    return f.size() >= 44 ? Bytes(f.begin() + 44, f.end()) : Bytes();
}

// Plays `units` through one route in a child process with the WAV sound output at `wav`.
int PlayInChild(const std::string& wav, const std::vector<Bytes>& units, bool audio_queue) {
    pid_t child = fork();
    if (child != 0) {
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
    setenv("ZOLP_AUDIO_OUT", ("wav:" + wav).c_str(), 1);
    zolp::tick_clock_start();
    HWND surface = zolp::video::create_memory_surface(64, 48);
    int code = 0;
    {
        VideoFilterH264 filter;
        if (filter.Start(surface, 2) != 1) std::_Exit(2);
        for (const Bytes& u : units) {
            int n = static_cast<int>(u.size());
            bool taken = audio_queue ? filter.InputAudio(u.data(), n, 50, 21)
                                     : filter.InputVideo(u.data(), n, 25, 21);
            if (!taken) code = 3;
            zolp::sleep_ms(20);  // about as fast as the device plays
        }
        zolp::sleep_ms(100);
        filter.Stop();
    }
    zolp::video::destroy_memory_surface(surface);
    zolp::tick_clock_stop();
    std::exit(code);  // the wave-out device is finished with the process
}

class VideoFilterAudio : public ::testing::TestWithParam<bool> {};

TEST_P(VideoFilterAudio, VoiceToWaveOutAndSoundUnitsToTheSoundLibrary) {
    zolp_test::TempDir dir;
    std::string wav = dir.file("out.wav");
    std::vector<Bytes> units;
    Bytes expected_voice, expected_sound;
    for (int i = 0; i < 4; ++i) {
        units.push_back(VoiceUnit(i + 1));
        units.push_back(SoundUnit(i));
        int16_t pcm[HI_VOICE_MAX_SAMPLES];
        int samples = 0;
        ASSERT_TRUE(VideoFilterH264::DecodeVoiceUnit(
            units[units.size() - 2].data(), static_cast<int>(units[units.size() - 2].size()), pcm,
            &samples));
        ASSERT_EQ(samples, 481);
        auto* p = reinterpret_cast<const uint8_t*>(pcm);
        expected_voice.insert(expected_voice.end(), p, p + samples * 2);
        expected_sound.insert(expected_sound.end(), units.back().begin() + 60, units.back().end());
    }
    ASSERT_EQ(PlayInChild(wav, units, GetParam()), 0);

    // The device takes whole 800-byte slots: the last partly filled one is never played.
    Bytes voice = WavData(wav);
    ASSERT_EQ(voice.size(), expected_voice.size() / 800 * 800);
    EXPECT_TRUE(std::equal(voice.begin(), voice.end(), expected_voice.begin()));
    Bytes sound = WavData(dir.file("out-zolsound.wav"));
    EXPECT_EQ(sound, expected_sound);
}

INSTANTIATE_TEST_SUITE_P(Routes, VideoFilterAudio, ::testing::Values(false, true),
                         [](const auto& info) {
                             return info.param ? "audio_queue" : "video_queue";
                         });

}  // namespace
