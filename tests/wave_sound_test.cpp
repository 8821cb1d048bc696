// The wave-out device: slot arithmetic, release by the device's notices, opening once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/audio_out/audio_out.h"
#include "platform/clock.h"
#include "playsdk/engine/zplaywavesound.h"
#include "support/temp_dir.h"

namespace {

using zolp::audio::Stream;

// Records what the device is given; the test plays buffers by calling played().
struct Recorder {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> buffers;
    // Parallel to buffers: tags[i] arrived with buffers[i]. The tests expect the tag to be the
    // slot number, which is also what they pass to callback to report that slot as played.
    std::vector<uint64_t> tags;
    zolp::audio::PlayedCallback callback;
    uint16_t volume[2] = {0, 0};
};

// Does not own the Recorder. The device takes over the stream, so the tests declare the Recorder
// before the device, which makes the device and its stream go first at scope end.
class FakeStream : public Stream {
public:
    explicit FakeStream(Recorder* r) : r_(r) {}
    const char* backend_name() const override { return "fake"; }
    void set_played_callback(zolp::audio::PlayedCallback cb) override { r_->callback = cb; }
    // Copies the bytes, because the device fills the same slot again later and a kept pointer
    // would then show the new contents. Nothing is reported as played here, so a slot stays busy
    // until the test calls the callback.
    bool write(const uint8_t* data, size_t bytes, uint64_t tag) override {
        std::lock_guard<std::mutex> lock(r_->mutex);
        r_->buffers.emplace_back(data, data + bytes);
        r_->tags.push_back(tag);
        return true;
    }
    void set_paused(bool) override {}
    void clear() override {}
    void set_volume(uint16_t left, uint16_t right) override {
        r_->volume[0] = left;
        r_->volume[1] = right;
    }

private:
    Recorder* r_;
};

// Values wrap at 256. A slot is 800 bytes and 800 mod 256 is 32, so consecutive slots of one ramp
// begin with 0, 32, 64 and so on, and swapped or repeated slots show up in a comparison.
std::vector<uint8_t> ramp(int count, int start) {
    std::vector<uint8_t> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(start + i);
    return v;
}

TEST(WaveSound, WritesFillSlotsInOrderAndHandOverOnlyFullOnes) {
    struct Step {
        int bytes;
        int taken;
        // handed is the running total for the case, not the number handed over by this step.
        int current, fill, handed;  // state after the write
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // There are five slots of 800 bytes. In the first case 1000 bytes fill slot 0 and leave 200 in
    // slot 1; 600 more complete slot 1, so the current slot is 2 with fill 0 and two buffers
    // handed over. After 4000 bytes the current slot has wrapped round to 0, which is still busy,
    // so a further write returns 0.
    const Case cases[] = {
        {"1000 then 600", {{1000, 1000, 1, 200, 1}, {600, 600, 2, 0, 2}}},
        {"exactly the rest of a slot", {{300, 300, 0, 300, 0}, {500, 500, 1, 0, 1}}},
        {"one write over three slots", {{2500, 2500, 3, 100, 3}}},
        {"small pieces", {{1, 1, 0, 1, 0}, {798, 798, 0, 799, 0}, {1, 1, 1, 0, 1}}},
        {"all five busy: nothing is taken, nothing changes",
         {{4000, 4000, 0, 0, 5}, {800, 0, 0, 0, 5}, {1, 0, 0, 0, 5}}},
        {"a partly filled slot, then more than fits",
         {{300, 300, 0, 300, 0}, {4000, 3700, 0, 0, 5}}},
        {"more than the five slots: only what fits", {{4500, 4000, 0, 0, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        ZPlayWaveSound dev;
        ASSERT_TRUE(dev.OpenOn(std::make_unique<FakeStream>(&rec)));
        std::vector<uint8_t> all;
        int start = 0;
        for (const Step& s : c.steps) {
            std::vector<uint8_t> in = ramp(s.bytes, start);
            EXPECT_EQ(dev.write(in.data(), s.bytes), s.taken);
            all.insert(all.end(), in.begin(), in.begin() + s.taken);
            // Advances by what was taken, not by what was offered, so the next input continues the
            // ramp where the device stopped and all stays equal to the accepted bytes.
            start += s.taken;
            EXPECT_EQ(dev.CurrentSlot(), s.current);
            EXPECT_EQ(dev.FillOffset(), s.fill);
            ASSERT_EQ(static_cast<int>(rec.buffers.size()), s.handed);
        }
        // Each handed buffer is 800 bytes of the input in order, from consecutive slots.
        for (size_t i = 0; i < rec.buffers.size(); ++i) {
            ASSERT_EQ(rec.buffers[i].size(), 800u);
            EXPECT_TRUE(std::equal(rec.buffers[i].begin(), rec.buffers[i].end(),
                                   all.begin() + static_cast<long>(800 * i)));
            // No case hands over more than five buffers and no slot is played, so buffer i sits in
            // slot i and is still busy.
            EXPECT_EQ(rec.tags[i], i % 5);
            EXPECT_TRUE(dev.SlotBusy(static_cast<int>(i % 5)));
        }
    }
}

TEST(WaveSound, ThePlayedNoticeFreesItsSlotAndTheNextWriteUsesIt) {
    Recorder rec;
    ZPlayWaveSound dev;
    ASSERT_TRUE(dev.OpenOn(std::make_unique<FakeStream>(&rec)));
    std::vector<uint8_t> five = ramp(4000, 0);
    ASSERT_EQ(dev.write(five.data(), 4000), 4000);
    std::vector<uint8_t> more = ramp(800, 9);
    EXPECT_EQ(dev.write(more.data(), 800), 0);
    ASSERT_TRUE(rec.callback);
    rec.callback(1);  // the device played slot 1 only: slot 0 is still busy
    EXPECT_FALSE(dev.SlotBusy(1));
    // Slots are used strictly in ring order: the next one is slot 0, so a free slot 1 further on
    // does not help.
    EXPECT_EQ(dev.write(more.data(), 800), 0);
    rec.callback(0);
    EXPECT_EQ(dev.write(more.data(), 800), 800);
    ASSERT_EQ(rec.buffers.size(), 6u);
    EXPECT_EQ(rec.buffers[5], more);
    // The sixth buffer went into slot 0 again, and the current slot moved on to 1.
    EXPECT_EQ(rec.tags[5], 0u);
    EXPECT_EQ(dev.CurrentSlot(), 1);
}

TEST(WaveSound, WithoutADeviceTheSlotsAreNeverReleased) {
    ZPlayWaveSound dev;
    // Opening fails, yet writes still fill the five slots. With no device to send played notices
    // the slots stay busy, so after 4000 bytes even a single byte is refused.
    EXPECT_FALSE(dev.OpenOn(nullptr));
    std::vector<uint8_t> in = ramp(800, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(dev.write(in.data(), 800), 800);
    EXPECT_EQ(dev.write(in.data(), 800), 0);
    EXPECT_EQ(dev.write(in.data(), 1), 0);
}

TEST(WaveSound, VolumeGoesToBothChannelsOfTheDevice) {
    Recorder rec;
    ZPlayWaveSound dev;
    dev.setVolume(0x1234);  // before the device opens: applied when it does
    ASSERT_TRUE(dev.OpenOn(std::make_unique<FakeStream>(&rec)));
    EXPECT_EQ(rec.volume[0], 0x1234);
    EXPECT_EQ(rec.volume[1], 0x1234);
    // With the device open the new value is passed on at once. High and low bytes differ in both
    // test values, so a lost or swapped byte would be noticed.
    dev.setVolume(0xABCD);
    EXPECT_EQ(rec.volume[0], 0xABCD);
    EXPECT_EQ(rec.volume[1], 0xABCD);
}

// On the null output the slots come free as a device would play them: 800 bytes = 25 ms each.
TEST(WaveSound, NullOutputReleasesSlotsInRealTime) {
    ZPlayWaveSound dev;
    ASSERT_TRUE(dev.OpenOn(zolp::audio::open_stream_named("null", {})));
    std::vector<uint8_t> in = ramp(4000, 0);
    const double t0 = zolp::monotonic_ms();
    ASSERT_EQ(dev.write(in.data(), 4000), 4000);
    EXPECT_EQ(dev.write(in.data(), 800), 0);
    double first_free = -1;
    // The loop gives up after 3 s; all_free is then above the 2000 ms bound checked below, so a
    // slot that never comes free fails the test instead of hanging it.
    while (zolp::monotonic_ms() - t0 < 3000) {
        bool any_busy = false;
        for (int i = 0; i < 5; ++i) any_busy = any_busy || dev.SlotBusy(i);
        if (first_free < 0 && !dev.SlotBusy(0)) first_free = zolp::monotonic_ms() - t0;
        if (!any_busy) break;
        zolp::sleep_ms(2);
    }
    const double all_free = zolp::monotonic_ms() - t0;
    // Nominal times are 25 ms for slot 0 and 5 * 25 = 125 ms for all five. The lower bounds leave
    // a little room for timer error, the upper one a lot for a loaded machine.
    EXPECT_GE(first_free, 20.0);
    EXPECT_GE(all_free, 115.0);
    EXPECT_LT(all_free, 2000.0);
    EXPECT_EQ(dev.write(in.data(), 800), 800);
}

// The process-wide device: each scenario runs in a child process of its own.
class WaveSoundProcess : public ::testing::Test {
protected:
    // In this style the child runs the test binary afresh, up to the death test, instead of going
    // on from a fork. Its process-wide device has therefore not been opened by an earlier test.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    zolp_test::TempDir dir_;
};

TEST_F(WaveSoundProcess, SecondOpenReturnsTrueWithoutOpeningAgain) {
    const std::string first = dir_.file("first.wav"), second = dir_.file("second.wav");
    // The child reports through its exit code, as the parent does not see its variables. The
    // output path changes between the two opens, so a second real open would create second.wav and
    // turn the code into 1.
    EXPECT_EXIT(
        {
            setenv("ZOLP_AUDIO_OUT", ("wav:" + first).c_str(), 1);
            bool ok = ZPlayWaveSound::Instance().open();
            setenv("ZOLP_AUDIO_OUT", ("wav:" + second).c_str(), 1);
            ok = ok && ZPlayWaveSound::Instance().open();
            std::vector<uint8_t> in(800, 7);
            ok = ok && ZPlayWaveSound::Instance().write(in.data(), 800) == 800;
            std::exit(ok && std::filesystem::exists(first) && !std::filesystem::exists(second) ? 0
                                                                                               : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(WaveSoundProcess, AFailedFirstOpenIsNotRetried) {
    const std::string bad = dir_.file("missing/dir/x.wav"), good = dir_.file("good.wav");
    // The first open fails because the directory of its path does not exist. The second returns
    // true without opening good.wav, and the device then acts as one without output: five slots
    // take 4000 bytes, and 50 ms later, time enough to play two slots, none has come free.
    EXPECT_EXIT(
        {
            setenv("ZOLP_AUDIO_OUT", ("wav:" + bad).c_str(), 1);
            const bool first = ZPlayWaveSound::Instance().open();
            setenv("ZOLP_AUDIO_OUT", ("wav:" + good).c_str(), 1);
            const bool second = ZPlayWaveSound::Instance().open();
            std::vector<uint8_t> in(4000, 7);
            const int taken = ZPlayWaveSound::Instance().write(in.data(), 4000);
            zolp::sleep_ms(50);
            const int later = ZPlayWaveSound::Instance().write(in.data(), 800);
            std::exit(!first && second && taken == 4000 && later == 0 &&
                              !std::filesystem::exists(good)
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
