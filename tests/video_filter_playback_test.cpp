// The decoder-renderer's video loop: pictures against a reference decode, pacing, pause and
// step, end of stream, size changes and snapshots.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/tick_clock.h"
#include "platform/video_out/video_out.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/support/event_hub.h"
#include "support/player_support.h"
#include "support/temp_dir.h"
#include "video_filter_support.h"

namespace {

using zolp_test::BmpToTopDown;
using zolp_test::Bytes;
using zolp_test::Drawn;
using zolp_test::MaxDiff;

// A clock that moves only when the loop waits for a tick (1 ms a tick) or a test advances it,
// so the schedule can be checked exactly.
class FakeClock : public PaceClock {
public:
    double Now() override { return t_.load(); }
    void WaitTick() override {
        t_.store(t_.load() + 1);
        std::function<void(double)> hook;
        {
            std::lock_guard<std::mutex> lock(m_);
            hook = on_tick_;
        }
        if (hook) hook(t_.load());
        std::this_thread::yield();
    }
    void Advance(double ms) { t_.store(t_.load() + ms); }
    void SetHook(std::function<void(double)> hook) {
        std::lock_guard<std::mutex> lock(m_);
        on_tick_ = std::move(hook);
    }

private:
    std::atomic<double> t_{1000};
    std::mutex m_;
    std::function<void(double)> on_tick_;
};

// Every play callback: the time value and, with a fake clock, the clock's reading.
struct Shown {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> times;
    std::vector<double> clock_at;
    FakeClock* clock = nullptr;

    static void Callback(long, unsigned long value, void* user) {
        auto* self = static_cast<Shown*>(user);
        std::lock_guard<std::mutex> lock(self->m);
        self->times.push_back(static_cast<uint32_t>(value));
        self->clock_at.push_back(self->clock != nullptr ? self->clock->Now() : 0);
        self->cv.notify_all();
    }
    bool WaitFor(size_t n, int ms = 30000) {  // generous: slow sanitizer machines
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return times.size() >= n; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m);
        return times.size();
    }
};

struct Stream {
    std::vector<Bytes> units;
    std::vector<Bytes> reference;  // top-down BGR24
};

class VideoFilterPlayback : public ::testing::Test {
protected:
    static void SetUpTestSuite() { zolp::tick_clock_start(); }
    static void TearDownTestSuite() { zolp::tick_clock_stop(); }

    void SetUp() override {
        if (!zolp_test::HaveFfmpeg()) GTEST_SKIP() << "the ffmpeg tool is not installed";
    }
    void TearDown() override {
        filter_.reset();
        if (surface_ != nullptr) zolp::video::destroy_memory_surface(surface_);
    }

    Stream MakeStream(const zolp_test::StreamParams& params, const std::string& name,
                      uint32_t time0 = 1700000000) {
        Stream s;
        std::string path = dir_.file(name);
        EXPECT_TRUE(zolp_test::EncodeStream(params, path));
        auto aus = zolp_test::SplitAccessUnits(zolp_test::ReadAll(path), params.hevc);
        EXPECT_EQ(aus.size(), static_cast<size_t>(params.frames));
        s.units = zolp_test::VideoUnits(aus, params.width, params.height, time0);
        s.reference = zolp_test::ReferencePictures(path, params.width, params.height);
        EXPECT_EQ(s.reference.size(), static_cast<size_t>(params.frames));
        return s;
    }

    // `frames` 64 x 48 pictures.
    Stream MakeSmallStream(int frames, const std::string& name) {
        zolp_test::StreamParams params;
        params.frames = frames;
        params.width = 64;
        params.height = 48;
        return MakeStream(params, name);
    }

    // A started filter drawing into a memory surface of the given size.
    void StartOn(int width, int height, bool hevc = false, std::shared_ptr<FakeClock> clock = {}) {
        surface_ = zolp::video::create_memory_surface(width, height);
        ASSERT_NE(surface_, nullptr);
        zolp::video::set_memory_surface_callback(surface_, &Drawn::Callback, &drawn_);
        filter_ = std::make_unique<VideoFilterH264>();
        filter_->SetH265(hevc);
        if (clock) filter_->SetPaceClock(clock);
        shown_.clock = clock.get();
        filter_->SetPlayCallBack(&Shown::Callback, &shown_, 7);
        ASSERT_EQ(filter_->Start(surface_, 2), 1);
    }

    void Feed(const std::vector<Bytes>& units) {
        for (const Bytes& u : units) {
            int rate = u.size() > 10 ? u[10] : 0, kind = u.size() > 9 ? u[9] : 11;
            while (!filter_->InputVideo(u.data(), static_cast<int>(u.size()), rate, kind))
                zolp::sleep_ms(1);
        }
    }

    zolp_test::TempDir dir_;
    HWND surface_ = nullptr;
    std::unique_ptr<VideoFilterH264> filter_;
    Shown shown_;
    Drawn drawn_;
};

struct CodecCase {
    const char* name;
    bool hevc;
    int width, height;
};

class VideoFilterCodec : public VideoFilterPlayback,
                         public ::testing::WithParamInterface<CodecCase> {};

TEST_P(VideoFilterCodec, PicturesAndSnapshotMatchReferenceDecode) {
    zolp_test::StreamParams params;
    const CodecCase c = GetParam();
    params.hevc = c.hevc;
    params.frames = 10;
    params.width = c.width;
    params.height = c.height;
    Stream s = MakeStream(params, "moving.es");
    auto clock = std::make_shared<FakeClock>();
    StartOn(c.width, c.height, params.hevc, clock);
    Feed(s.units);
    ASSERT_TRUE(shown_.WaitFor(10));
    {
        std::lock_guard<std::mutex> lock(drawn_.m);
        ASSERT_GE(drawn_.pictures.size(), 10u);
        for (size_t i = 0; i < 10; ++i)
            EXPECT_LE(MaxDiff(drawn_.pictures[i], s.reference[i]), 3) << "picture " << i;
    }
    EXPECT_EQ(filter_->GetPlayedTime(), 1700000000u);

    std::string bmp = dir_.file("shot.bmp");
    filter_->GetPicture(bmp.c_str());
    Bytes file = zolp_test::ReadAll(bmp);
    ASSERT_EQ(file.size(), static_cast<size_t>(c.width) * c.height * 3 + 54);
    EXPECT_EQ(zolp::rd_u32(&file[2]), file.size());
    EXPECT_EQ(zolp::rd_u32(&file[18]), static_cast<uint32_t>(c.width));
    EXPECT_EQ(zolp::rd_u32(&file[22]), static_cast<uint32_t>(c.height));
    EXPECT_EQ(zolp::rd_u16(&file[28]), 24u);
    EXPECT_EQ(zolp::rd_u32(&file[38]), 100u);
    EXPECT_EQ(zolp::rd_u32(&file[42]), 100u);
    EXPECT_LE(MaxDiff(BmpToTopDown(file, c.width, c.height), s.reference[9]), 3);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoFilterCodec,
                         ::testing::Values(CodecCase{"h264_cif", false, 352, 288},
                                           CodecCase{"h265_cif", true, 352, 288},
                                           CodecCase{"h264_d1", false, 704, 576}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoFilterPlayback, SizeChangeReopensSurfaceAndSnapshotPadsOddRows) {
    zolp_test::StreamParams big, odd;
    big.frames = odd.frames = 3;
    odd.width = 102;  // 306 bytes a row: two bytes of padding in the file
    odd.height = 72;
    Stream a = MakeStream(big, "big.h264");
    Stream b = MakeStream(odd, "odd.h264");
    StartOn(352, 288, false, std::make_shared<FakeClock>());
    std::string before = dir_.file("before.bmp");
    filter_->GetPicture(before.c_str());
    EXPECT_FALSE(std::ifstream(before).good()) << "no picture shown yet: no file";

    Feed(a.units);
    Feed(b.units);
    ASSERT_TRUE(shown_.WaitFor(6));
    std::string bmp = dir_.file("odd.bmp");
    filter_->GetPicture(bmp.c_str());
    Bytes file = zolp_test::ReadAll(bmp);
    ASSERT_EQ(file.size(), 54u + 308u * 72);
    EXPECT_EQ(zolp::rd_u32(&file[18]), 102u);
    EXPECT_EQ(zolp::rd_u32(&file[22]), 72u);
    EXPECT_LE(MaxDiff(BmpToTopDown(file, 102, 72), b.reference[2]), 3);
    // The new picture fills the whole surface.
    Bytes pixels(352 * 288 * 3);
    int w = 0, h = 0;
    ASSERT_GT(zolp::video::read_memory_surface(surface_, pixels.data(),
                                               static_cast<int>(pixels.size()), &w, &h),
              0);
    EXPECT_EQ(w, 352);
    EXPECT_EQ(h, 288);
}

// The end of the stream, as a video head without data or as the end control, shows nothing and
// is reported once the pictures before it were shown; what follows it at its serial, as a
// recording grows, plays on.
TEST_F(VideoFilterPlayback, EndOfStreamShowsNothingAndAGrowingStreamPlaysOn) {
    zolp_test::StreamParams params;
    params.frames = 8;
    Stream s = MakeStream(params, "eos.h264");
    struct Ends {
        std::mutex m;
        std::vector<long> values;
        size_t shown_then = 0;
        Shown* shown = nullptr;
        static void Callback(long, int event, long value, const char*, void* user) {
            auto* self = static_cast<Ends*>(user);
            if (event != ZOLP_EVENT_END_OF_STREAM) return;
            const size_t shown_now = self->shown->Count();
            std::lock_guard<std::mutex> lock(self->m);
            self->values.push_back(value);
            self->shown_then = shown_now;
        }
        size_t Count() {
            std::lock_guard<std::mutex> lock(m);
            return values.size();
        }
    } ends;
    ends.shown = &shown_;
    StartOn(352, 288, false, std::make_shared<FakeClock>());
    zolp::events::Set(7, &Ends::Callback, &ends);
    std::vector<Bytes> units(s.units.begin(), s.units.begin() + 5);
    units.push_back(zolp_test::EndOfStreamUnit());
    Feed(units);
    ASSERT_TRUE(shown_.WaitFor(5));
    ASSERT_TRUE(zolp_test::wait_until([&] { return ends.Count() == 1; }));
    {
        std::lock_guard<std::mutex> lock(ends.m);
        EXPECT_EQ(ends.shown_then, 5u) << "reported after the pictures before it";
    }
    zolp::sleep_ms(150);
    EXPECT_EQ(shown_.Count(), 5u);
    Feed(std::vector<Bytes>(s.units.begin() + 5, s.units.end()));
    filter_->PushEnd();
    ASSERT_TRUE(shown_.WaitFor(8));
    ASSERT_TRUE(zolp_test::wait_until([&] { return ends.Count() == 2; }));
    zolp::sleep_ms(50);
    zolp::events::Forget(7);
    EXPECT_EQ(shown_.Count(), 8u);
    std::lock_guard<std::mutex> lock(ends.m);
    ASSERT_EQ(ends.values.size(), 2u);
    EXPECT_EQ(ends.shown_then, 8u) << "reported after the pictures before it";
    std::lock_guard<std::mutex> shown_lock(shown_.m);
    EXPECT_EQ(ends.values[0], static_cast<long>(shown_.times[4])) << "the last picture's time";
    EXPECT_EQ(ends.values[1], static_cast<long>(shown_.times[7]));
}

TEST_F(VideoFilterPlayback, CorruptUnitsAreDroppedAndPlayGoesOn) {
    zolp_test::StreamParams params;
    params.frames = 4;
    Stream s = MakeStream(params, "good.h264");
    StartOn(352, 288, false, std::make_shared<FakeClock>());
    zolp_test::UnitHead head;
    Bytes garbage(3000);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131 + 7);
    std::vector<Bytes> units = {Bytes{1, 2, 3}, zolp_test::MakeUnit(head, garbage),
                                zolp_test::MakeUnit(head, Bytes{0, 0, 1, 0x65})};
    units.insert(units.end(), s.units.begin(), s.units.end());
    Feed(units);
    ASSERT_TRUE(shown_.WaitFor(4));
    std::lock_guard<std::mutex> lock(drawn_.m);
    EXPECT_LE(MaxDiff(drawn_.pictures.back(), s.reference[3]), 3);
}

TEST(VideoFilterPace, IntervalTable) {
    struct Case {
        int rate, speed, measured, interval;
    };
    const Case cases[] = {
        {25, -4, 25, 640}, {25, -3, 25, 320}, {25, -2, 25, 160}, {25, -1, 25, 80}, {25, 0, 25, 40},
        {25, 1, 25, 20},   {25, 2, 25, 10},   {25, 3, 25, 125},  {25, 4, 25, 62},  {0, 0, 25, 40},
        {30, 0, 30, 33},   {30, 3, 12, 50},   {25, 5, 25, 0},    {25, -5, 25, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zolp::pace::frame_interval(c.rate, c.speed, c.measured), c.interval)
            << "rate " << c.rate << " level " << c.speed;
}

TEST(VideoFilterPace, MeasuredRateFollowsTheUnitsTimes) {
    struct Case {
        int first_rate, second_rate, expected;
    };
    // Two seconds at the first rate, then three at the second; the header says 25.
    for (Case c : {Case{25, 25, 25}, Case{25, 12, 11}, Case{25, 24, 25}}) {
        zolp::pace::MeasuredRate m;
        uint32_t t = 1000;
        for (int sec = 0; sec < 5; ++sec, ++t)
            for (int i = 0; i < (sec < 2 ? c.first_rate : c.second_rate); ++i) m.add_unit(t, 25);
        EXPECT_EQ(m.rate, c.expected) << c.first_rate << " then " << c.second_rate;
    }
}

struct LevelCase {
    int level;
    int interval;
    bool thin;  // only units marked as key frames are shown
};

class VideoFilterLevels : public VideoFilterPlayback,
                          public ::testing::WithParamInterface<LevelCase> {};

TEST_P(VideoFilterLevels, PicturesAreShownOneIntervalApart) {
    const LevelCase c = GetParam();
    zolp_test::StreamParams params;
    params.frames = 8;
    params.gop = 1;  // every picture decodes on its own, so thinning leaves decodable units
    params.width = 64;
    params.height = 48;
    Stream s = MakeStream(params, "levels.h264");
    for (size_t i = 0; i < s.units.size(); ++i) s.units[i][8] = (i % 2 == 0) ? 10 : 1;
    auto clock = std::make_shared<FakeClock>();
    StartOn(64, 48, false, clock);
    while (filter_->GetPlaySpeed() != c.level) c.level > 0 ? filter_->Fast() : filter_->Slow();
    Feed(s.units);
    size_t expected = c.thin ? 4 : 8;
    ASSERT_TRUE(shown_.WaitFor(expected));
    zolp::sleep_ms(50);
    std::lock_guard<std::mutex> lock(shown_.m);
    EXPECT_EQ(shown_.times.size(), expected);
    for (size_t i = 1; i < shown_.clock_at.size(); ++i)
        EXPECT_NEAR(shown_.clock_at[i] - shown_.clock_at[i - 1], c.interval, 1.0) << i;
}

INSTANTIATE_TEST_SUITE_P(Levels, VideoFilterLevels,
                         ::testing::Values(LevelCase{-4, 640, false}, LevelCase{-1, 80, false},
                                           LevelCase{0, 40, false}, LevelCase{2, 10, false},
                                           LevelCase{3, 125, true}, LevelCase{4, 62, true}),
                         [](const auto& info) {
                             int l = info.param.level;
                             return (l < 0 ? "minus" : "plus") + std::to_string(std::abs(l));
                         });

TEST_F(VideoFilterPlayback, PauseShiftsTheSchedule) {
    zolp_test::StreamParams params;
    params.frames = 3;
    params.width = 64;
    params.height = 48;
    Stream s = MakeStream(params, "pause.h264");
    auto clock = std::make_shared<FakeClock>();
    StartOn(64, 48, false, clock);
    filter_->Slow();
    filter_->Slow();  // 160 ms apart
    std::atomic<bool> paused{false};
    clock->SetHook([&](double now) {
        std::lock_guard<std::mutex> lock(shown_.m);
        if (!paused && shown_.clock_at.size() == 1 && now >= shown_.clock_at[0] + 60) {
            filter_->Pause();
            paused = true;
        }
    });
    Feed(s.units);
    ASSERT_TRUE(shown_.WaitFor(1));
    for (int i = 0; i < 2000 && !paused; ++i) zolp::sleep_ms(1);
    ASSERT_TRUE(paused.load());
    zolp::sleep_ms(50);  // the loop notes when the pause began
    EXPECT_EQ(shown_.Count(), 1u);
    clock->Advance(500);
    filter_->Resume();
    ASSERT_TRUE(shown_.WaitFor(3));
    std::lock_guard<std::mutex> lock(shown_.m);
    // 100 ms of the interval were left when the pause began: due 100 ms after resuming.
    EXPECT_NEAR(shown_.clock_at[1] - shown_.clock_at[0], 660, 1.0);
    EXPECT_NEAR(shown_.clock_at[2] - shown_.clock_at[1], 160, 1.0);
}

// A paused player, and one waiting for a step, keep the last picture on show without drawing
// it over and over: it is drawn again only when the window lost it (here: a resize, which
// clears a surface), and then with the same pixels as before.
TEST_F(VideoFilterPlayback, PausedAndStepWaitRedrawOnlyWhenTheWindowLostThePicture) {
    Stream s = MakeSmallStream(4, "redraw.h264");
    StartOn(64, 48);
    for (int i = 0; i < 4; ++i) filter_->Slow();  // 640 ms apart: time to pause after one
    Feed(s.units);
    ASSERT_TRUE(shown_.WaitFor(1));
    auto surface_pixels = [&] {
        Bytes px(64 * 48 * 3);
        int w = 0, h = 0;
        px.resize(static_cast<size_t>(
            std::max(0, zolp::video::read_memory_surface(surface_, px.data(),
                                                         static_cast<int>(px.size()), &w, &h))));
        px.resize(static_cast<size_t>(w) * h * 3);
        return px;
    };
    auto draws = [&] { return zolp::video::memory_surface_draw_count(surface_); };
    auto wait_draws_above = [&](long n) {
        for (int i = 0; i < 500 && draws() <= n; ++i) zolp::sleep_ms(2);
        return draws() > n;
    };
    const int modes[] = {0, 1};  // paused, then waiting for a step
    for (int mode : modes) {
        if (mode == 0) filter_->Pause();
        if (mode == 1) {
            const size_t before = shown_.Count();
            filter_->OneByOne();
            ASSERT_TRUE(shown_.WaitFor(before + 1));
        }
        zolp::sleep_ms(100);
        const Bytes shown = surface_pixels();
        const long settled = draws();
        zolp::sleep_ms(300);
        EXPECT_EQ(draws(), settled) << "mode " << mode << ": nothing was lost, nothing drawn";

        ASSERT_TRUE(zolp::video::resize_memory_surface(surface_, 32, 24));
        ASSERT_TRUE(wait_draws_above(settled)) << "mode " << mode;
        ASSERT_TRUE(zolp::video::resize_memory_surface(surface_, 64, 48));
        ASSERT_TRUE(wait_draws_above(settled + 1)) << "mode " << mode;
        zolp::sleep_ms(50);
        EXPECT_EQ(surface_pixels(), shown) << "mode " << mode;
        EXPECT_EQ(draws(), settled + 2) << "mode " << mode;
    }
}

// Where nothing is due the video loop sleeps until a control call, a unit or a stop: no turns
// at all while nothing is on show, and only its window checks (every 100 ms) while a picture
// is; what it waits for still wakes it at once.
TEST_F(VideoFilterPlayback, TheVideoLoopSleepsWhereNothingIsDue) {
    Stream s = MakeSmallStream(6, "idle.h264");
    StartOn(64, 48);
    const auto turns = [this](int ms) {
        zolp::sleep_ms(50);  // let the loop reach its wait
        const uint32_t before = filter_->GetVideoLoopPasses();
        zolp::sleep_ms(ms);
        return filter_->GetVideoLoopPasses() - before;
    };
    // Over a second: the window checks make 10 turns; waits in slices of 50 ms would make 20.
    constexpr uint32_t kChecks = 14;
    EXPECT_LE(turns(500), 1u) << "playing, nothing queued, nothing on show";
    filter_->Pause();
    EXPECT_LE(turns(500), 1u) << "paused, nothing on show";
    filter_->Resume();
    const auto feed = [&](size_t from, size_t to) {
        Feed(std::vector<Bytes>(s.units.begin() + static_cast<std::ptrdiff_t>(from),
                                s.units.begin() + static_cast<std::ptrdiff_t>(to)));
    };
    feed(0, 2);
    ASSERT_TRUE(shown_.WaitFor(2));
    EXPECT_LE(turns(1000), kChecks) << "all shown, waiting for units";
    filter_->Pause();
    EXPECT_LE(turns(1000), kChecks) << "paused with a picture on show";
    filter_->OneByOne();
    feed(2, 4);
    ASSERT_TRUE(shown_.WaitFor(3));
    EXPECT_LE(turns(1000), kChecks) << "waiting for a step";
    EXPECT_EQ(shown_.Count(), 3u);
    // A step, a resume and a unit each end the wait.
    double t0 = zolp::monotonic_ms();
    filter_->OneByOne();
    ASSERT_TRUE(shown_.WaitFor(4));
    EXPECT_LT(zolp::monotonic_ms() - t0, 1000);
    filter_->Resume();
    t0 = zolp::monotonic_ms();
    feed(4, 6);
    ASSERT_TRUE(shown_.WaitFor(6));
    EXPECT_LT(zolp::monotonic_ms() - t0, 1000);
}

class VideoFilterStep : public VideoFilterPlayback, public ::testing::WithParamInterface<bool> {};

TEST_P(VideoFilterStep, EachOneByOneShowsExactlyOnePicture) {
    const bool restarted = GetParam();
    zolp_test::StreamParams params;
    params.frames = 6;
    params.width = 64;
    params.height = 48;
    Stream s = MakeStream(params, "step.h264");
    StartOn(64, 48);
    if (restarted) {
        // A stopped and restarted object steps as a fresh one does.
        ASSERT_EQ(filter_->Stop(), 1);
        ASSERT_EQ(filter_->Start(surface_, 2), 1);
    }
    filter_->Pause();
    filter_->OneByOne();
    Feed(s.units);
    for (size_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(shown_.WaitFor(n, 10000)) << "step " << n;
        zolp::sleep_ms(150);
        EXPECT_EQ(shown_.Count(), n) << "step " << n;
        filter_->OneByOne();
    }
    filter_->Resume();
    EXPECT_TRUE(shown_.WaitFor(6, 10000));
}

INSTANTIATE_TEST_SUITE_P(Starts, VideoFilterStep, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "restarted" : "fresh"; });

TEST_F(VideoFilterPlayback, StopIsNoticedQuicklyInEveryState) {
    zolp_test::StreamParams params;
    params.frames = 3;
    params.width = 64;
    params.height = 48;
    Stream s = MakeStream(params, "stop.h264");
    // Playing slowly, paused, and waiting for a step.
    for (int state = 0; state < 3; ++state) {
        StartOn(64, 48);
        for (int i = 0; i < 4; ++i) filter_->Slow();
        Feed(s.units);  // a paused object refuses units
        if (state == 1) filter_->Pause();
        if (state == 2) {
            filter_->OneByOne();
            filter_->OneByOne();
        }
        zolp::sleep_ms(100);
        double t0 = zolp::monotonic_ms();
        EXPECT_EQ(filter_->Stop(), 1);
        EXPECT_LT(zolp::monotonic_ms() - t0, 400) << "state " << state;
        filter_.reset();
        zolp::video::destroy_memory_surface(surface_);
        surface_ = nullptr;
    }
}

}  // namespace

// A read loop may offer the unit it holds just as the position moves: one read before the
// queues were emptied for a reposition is never taken after it, even a key frame of the same
// second as the reposition's. Here the old position's first key frame comes in after the
// reposition to the second key frame; the target's picture is the one shown.
TEST_F(VideoFilterPlayback, AUnitReadBeforeARepositionIsNeverTakenAfterIt) {
    Stream s = MakeSmallStream(20, "seek.h264");
    // Every unit 40 ms after the one before it, all in one second.
    for (size_t i = 1; i < s.units.size(); ++i) {
        tag_FRAMEHEAD head = tag_FRAMEHEAD::Parse(s.units[i].data());
        head.interval = 40;
        head.Serialize(s.units[i].data());
    }
    StartOn(64, 48, false, std::make_shared<FakeClock>());
    filter_->Pause();
    const uint32_t old_position = filter_->Serial();
    constexpr int64_t kFirstMs = 100000;
    filter_->Clear();
    filter_->Reposition(1700000000u, kFirstMs + 10 * 40, kFirstMs + 12 * 40, false);
    const Bytes& stale = s.units[0];
    ASSERT_TRUE(
        filter_->InputVideo(stale.data(), static_cast<int>(stale.size()), 25, 11, old_position));
    Feed(std::vector<Bytes>(s.units.begin() + 10, s.units.end()));
    ASSERT_TRUE(filter_->WaitSeekDone(10000));
    EXPECT_EQ(filter_->GetShownMs(), kFirstMs + 12 * 40);
    std::lock_guard<std::mutex> lock(drawn_.m);
    ASSERT_FALSE(drawn_.pictures.empty());
    EXPECT_LE(MaxDiff(drawn_.pictures.back(), s.reference[12]), 3);
}
