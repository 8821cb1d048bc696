// The sound output streams: WAV files, the null output's clock, ALSA's fallback, notices,
// pause, clear and volume.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/audio_out/audio_out.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "support/temp_dir.h"

namespace {

using namespace zolp::audio;

// Drives the sound output streams through their factory functions and checks results in two ways:
// by parsing the files the WAV output leaves, and by timing the played notices of the null output.
// Each test opens a stream, sets pause, volume or a callback where needed, and then writes 16-bit
// samples. WAV tests let the stream go out of scope before reading the file, since the sizes in
// the header are final only then. Null tests pass a tag with each write and wait until the
// callback has handed the tags back.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Builds an unsigned number from up to four bytes, lowest byte first, so 24 00 00 00 in hex gives
// 36. It does not check the length of the buffer, which is why callers assert the file size first.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return v;
}

// Makes a repeatable pattern of 16-bit samples, low byte first, two bytes per sample. The modulo
// keeps values between -30000 and 29999, so the cast loses nothing. The seed shifts the pattern:
// sample 0 is -30000 for seed 0 and -29869 for seed 1. The count covers all channels together, so
// stereo callers multiply by the channel count.
std::vector<uint8_t> pcm(int samples, int seed) {
    std::vector<uint8_t> v;
    for (int i = 0; i < samples; ++i) {
        const int16_t s = static_cast<int16_t>((i * 977 + seed * 131) % 60000 - 30000);
        v.push_back(static_cast<uint8_t>(s & 0xFF));
        v.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    return v;
}

// Collects notices with the time each came.
struct Notices {
    // Guards both vectors, so a callback on another thread can append while the test waits or
    // counts.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<uint64_t> tags;
    std::vector<double> times;
    // The returned function holds a plain pointer to this object, so it must not be called once
    // the object is gone.
    PlayedCallback callback() {
        return [this](uint64_t tag) {
            std::lock_guard<std::mutex> lock(mutex);
            // Tag and time go in under one lock, so the same index in both vectors belongs to the
            // same notice.
            tags.push_back(tag);
            times.push_back(zolp::monotonic_ms());
            cv.notify_all();
        };
    }
    // The condition looks at the number stored so far, so notices that came before the call count
    // too. It returns false if fewer than n have come after ms milliseconds.
    bool wait_for_count(size_t n, int ms = 10000) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return tags.size() >= n; });
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return tags.size();
    }
};

TEST(AudioOut, WavFileHoldsWhatWasWrittenWithPatchedSizes) {
    struct Case {
        Format format;
        std::vector<int> pieces;  // samples per write
    };
    // The formats are rate and channels. The first case writes 961 samples, or 1922 data bytes;
    // the second 1027 stereo samples, or 4108 bytes. The third writes nothing and must still leave
    // a valid header of 44 bytes with a data size of 0.
    const Case cases[] = {
        {{16000, 1}, {240, 240, 481}},
        {{44100, 2}, {1024, 3}},
        {{16000, 1}, {}},
    };
    zolp_test::TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir.file("out" + std::to_string(n++) + ".wav");
        std::vector<uint8_t> expected;
        {
            StreamOptions o;
            o.format = c.format;
            auto s = open_stream_named("wav:" + path, o);
            ASSERT_NE(s, nullptr);
            EXPECT_STREQ(s->backend_name(), "wav");
            int seed = 0;
            for (int samples : c.pieces) {
                // Pieces count samples per channel, hence the multiplication. A new seed for each
                // piece makes a lost or swapped piece show in the comparison.
                std::vector<uint8_t> b = pcm(samples * c.format.channels, seed++);
                ASSERT_TRUE(s->write(b.data(), b.size(), 0));
                expected.insert(expected.end(), b.begin(), b.end());
            }
        }  // closing patches the header
        std::vector<uint8_t> f = read_file(path);
        // Stops the test on a short file, before the reads at fixed offsets below.
        ASSERT_EQ(f.size(), 44 + expected.size());
        EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
        // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
        EXPECT_EQ(le(f, 4, 4), 36 + expected.size());
        EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(le(f, 16, 4), 16u);
        // Format tag 1 means uncompressed PCM.
        EXPECT_EQ(le(f, 20, 2), 1u);
        EXPECT_EQ(le(f, 22, 2), static_cast<uint32_t>(c.format.channels));
        EXPECT_EQ(le(f, 24, 4), static_cast<uint32_t>(c.format.rate));
        // Bytes per second: 44100 * 2 * 2 = 176400 for the stereo case.
        EXPECT_EQ(le(f, 28, 4), static_cast<uint32_t>(c.format.rate * 2 * c.format.channels));
        EXPECT_EQ(le(f, 32, 2), static_cast<uint32_t>(2 * c.format.channels));
        EXPECT_EQ(le(f, 34, 2), 16u);
        EXPECT_EQ(std::string(f.begin() + 36, f.begin() + 40), "data");
        EXPECT_EQ(le(f, 40, 4), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), f.begin() + 44));
    }
}

TEST(AudioOut, StreamsOpenAtOnceWriteFilesOfTheirOwn) {
    zolp_test::TempDir dir;
    const std::string path = dir.file("sound.wav");
    StreamOptions main_options, lib_options;
    lib_options.role = "zolsound";
    // The lengths differ (200, 100 and 140 bytes), so sound that lands in the wrong file shows up
    // in its size.
    const std::vector<uint8_t> a = pcm(100, 1), b = pcm(50, 2), c = pcm(70, 3);
    {
        // All three are open together on the same path, and the order matters: the stream without
        // a role set gets the plain name, the first with the role adds it to the name, and the
        // second also gets a number.
        auto device = open_stream_named("wav:" + path, main_options);
        auto lib1 = open_stream_named("wav:" + path, lib_options);
        auto lib2 = open_stream_named("wav:" + path, lib_options);
        ASSERT_TRUE(device && lib1 && lib2);
        device->write(a.data(), a.size(), 0);
        lib1->write(b.data(), b.size(), 0);
        lib2->write(c.data(), c.size(), 0);
    }
    const std::pair<std::string, size_t> files[] = {
        {path, a.size()},
        {dir.file("sound-zolsound.wav"), b.size()},
        {dir.file("sound-zolsound-2.wav"), c.size()},
    };
    for (const auto& f : files) {
        std::vector<uint8_t> bytes = read_file(f.first);
        ASSERT_EQ(bytes.size(), 44 + f.second) << f.first;
        EXPECT_EQ(le(bytes, 40, 4), f.second) << f.first;
    }
}

TEST(AudioOut, ABackendThatCannotOpenSaysWhy) {
    zolp_test::TempDir dir;
    zolp::DebugCapture capture;
    EXPECT_EQ(open_stream_named("wav:" + dir.file("no/such/dir/x.wav"), {}), nullptr);
    EXPECT_EQ(open_stream_named("wav:", {}), nullptr);
    // A format without channels is refused even by the null output, which needs no device or file.
    StreamOptions bad;
    bad.format.channels = 0;
    EXPECT_EQ(open_stream_named("null", bad), nullptr);
    EXPECT_TRUE(capture.contains("cannot create"));
    EXPECT_TRUE(capture.contains("wav needs a file name"));
}

TEST(AudioOut, AlsaThatCannotOpenFallsBackToNull) {
    zolp::DebugCapture capture;
    // A made-up device name, so opening it fails. The caller still gets a working stream, not
    // null.
    auto s = open_stream_named("alsa:zolp-no-such-pcm", {});
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->backend_name(), "null");
    EXPECT_TRUE(capture.contains("ALSA cannot open, using null"));
    // The fallback stream plays: its notices come.
    Notices notices;
    s->set_played_callback(notices.callback());
    std::vector<uint8_t> b = pcm(160, 0);
    // The tag 5 must come back unchanged from the fallback stream.
    ASSERT_TRUE(s->write(b.data(), b.size(), 5));
    ASSERT_TRUE(notices.wait_for_count(1));
    EXPECT_EQ(notices.tags[0], 5u);
}

TEST(AudioOut, EnvironmentChoosesTheBackend) {
    zolp_test::TempDir dir;
    const char* old = std::getenv("ZOLP_AUDIO_OUT");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old != nullptr ? old : "";
    const std::pair<std::string, const char*> cases[] = {
        {"null", "null"},
        {"wav:" + dir.file("env.wav"), "wav"},
        {"alsa:zolp-no-such-pcm", "null"},
    };
    for (const auto& c : cases) {
        setenv("ZOLP_AUDIO_OUT", c.first.c_str(), 1);
        auto s = open_stream({});
        ASSERT_NE(s, nullptr) << c.first;
        EXPECT_STREQ(s->backend_name(), c.second) << c.first;
    }
    // An unset variable has to be removed again; setting it to an empty text would leave it
    // defined.
    if (old != nullptr) {
        setenv("ZOLP_AUDIO_OUT", saved.c_str(), 1);
    } else {
        unsetenv("ZOLP_AUDIO_OUT");
    }
}

// 10 buffers of 20 ms: the notices come in order, spaced as the sound lasts.
TEST(AudioOut, NullOutputPlaysInRealTime) {
    auto s = open_stream_named("null", {});
    ASSERT_NE(s, nullptr);
    Notices notices;
    s->set_played_callback(notices.callback());
    std::vector<uint8_t> b = pcm(320, 0);
    // Taken before the first write, so the lower bounds below hold however long the writes take.
    const double t0 = zolp::monotonic_ms();
    for (uint64_t i = 0; i < 10; ++i) ASSERT_TRUE(s->write(b.data(), b.size(), i));
    ASSERT_TRUE(notices.wait_for_count(10));
    for (uint64_t i = 0; i < 10; ++i) EXPECT_EQ(notices.tags[i], i);
    // A notice marks the end of a buffer, not its acceptance: the first is due after 20 ms and the
    // tenth after 200 ms, with 2 and 5 ms of tolerance. The upper limit only catches a stalled
    // clock.
    EXPECT_GE(notices.times[0] - t0, 18.0);
    EXPECT_GE(notices.times[9] - t0, 195.0);
    EXPECT_LT(notices.times[9] - t0, 2000.0);
}

TEST(AudioOut, PauseHoldsBuffersAndClearDropsThemWithTheirNotices) {
    auto s = open_stream_named("null", {});
    ASSERT_NE(s, nullptr);
    Notices notices;
    s->set_played_callback(notices.callback());
    std::vector<uint8_t> b = pcm(160, 0);  // 10 ms
    s->set_paused(true);
    for (uint64_t i = 0; i < 3; ++i) ASSERT_TRUE(s->write(b.data(), b.size(), i));
    // Longer than the 30 ms of queued sound, so a clock that ran on during the pause would have
    // given notices by now.
    zolp::sleep_ms(80);
    EXPECT_EQ(notices.count(), 0u);
    s->set_paused(false);
    ASSERT_TRUE(notices.wait_for_count(3));

    s->set_paused(true);
    for (uint64_t i = 10; i < 14; ++i) ASSERT_TRUE(s->write(b.data(), b.size(), i));
    // The stream is still paused here, so these four notices can come only from clearing. Dropped
    // buffers are reported too, in the order written, and a caller that waits for its tags does
    // not hang.
    s->clear();
    ASSERT_TRUE(notices.wait_for_count(7));
    EXPECT_EQ(notices.tags, (std::vector<uint64_t>{0, 1, 2, 10, 11, 12, 13}));
}

TEST(AudioOut, WritesBeyondTheQueueBoundAreRefused) {
    StreamOptions o;
    o.max_queued_ms = 100;
    auto s = open_stream_named("null", o);
    ASSERT_NE(s, nullptr);
    // Paused, the queue cannot drain, so the result does not depend on timing.
    s->set_paused(true);
    std::vector<uint8_t> b = pcm(480, 0);  // 30 ms
    int taken = 0;
    for (int i = 0; i < 10; ++i) taken += s->write(b.data(), b.size(), 0) ? 1 : 0;
    // Three buffers make 90 ms; a fourth would make 120 ms and pass the bound of 100.
    EXPECT_EQ(taken, 3);
}

TEST(AudioOut, VolumeScalesTheSamples) {
    zolp_test::TempDir dir;
    const std::string path = dir.file("vol.wav");
    const int16_t in[] = {32767, -32768, 1000, -1000, 0};
    {
        StreamOptions o;
        o.format.channels = 2;
        auto s = open_stream_named("wav:" + path, o);
        ASSERT_NE(s, nullptr);
        s->set_volume(0x8000, 0);  // left about half, right silent
        std::vector<uint8_t> b;
        // Both channels get the same sample, so any difference in the file comes from the volume
        // alone.
        for (int16_t v : in) {
            for (int ch = 0; ch < 2; ++ch) {
                b.push_back(static_cast<uint8_t>(v & 0xFF));
                b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
            }
        }
        ASSERT_TRUE(s->write(b.data(), b.size(), 0));
    }
    std::vector<uint8_t> f = read_file(path);
    ASSERT_EQ(f.size(), 44u + 20u);
    for (size_t i = 0; i < 5; ++i) {
        const int16_t left = static_cast<int16_t>(le(f, 44 + 4 * i, 2));
        const int16_t right = static_cast<int16_t>(le(f, 46 + 4 * i, 2));
        // The gain is volume / 0xFFFF, and the division drops the fraction toward zero: 32767
        // becomes 16383, -32768 becomes -16384 and 1000 becomes 500.
        EXPECT_EQ(left, static_cast<int16_t>(in[i] * 0x8000 / 0xFFFF)) << i;
        EXPECT_EQ(right, 0) << i;
    }
}

}  // namespace
