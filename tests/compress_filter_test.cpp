// The re-compressing decoder-renderer: every picture goes through the compressor and back,
// pictures against the reference decode, the compressor's calls, pause, snapshot, the pacing
// adjustment, and a stop while the compressor's callback waits for room.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "libs/compressor/dll_compress_class.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/video_out/video_out.h"
#include "playsdk/engine/compress_filter.h"
#include "playsdk/support/event_hub.h"
#include "support/player_support.h"
#include "support/temp_dir.h"
#include "video_filter_support.h"

namespace {

using zolp_test::Bytes;

// Registered while statics are initialised, before the tests run. GoogleTest owns the environment
// and deletes it, so nothing here may free it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new zolp_test::TickClockEnvironment);

// The library's compressor, with every call written down.
class WatchedCompressor : public DLLCompressClass {
public:
    struct Init {
        int width, height, head;
    };
    struct Input {
        int width, height;
        bool key;
        double number;
        std::thread::id thread;
    };

    // The filter's callback is kept aside and Delivered is handed to the library in its place,
    // with the filter's own user pointer. The callback is stored before the base call, so
    // Delivered never finds it null, and the lock is dropped before entering the library.
    int InitCompress(int w, int h, int head, CompressCallBack cb, void* user) override {
        {
            std::lock_guard<std::mutex> lock(m);
            inits.push_back({w, h, head});
            real_callback = cb;
        }
        return DLLCompressClass::InitCompress(w, h, head, &WatchedCompressor::Delivered, user);
    }
    // Notes the picture before passing it on, so an entry in inputs is there by the time the
    // matching callback arrives. The calling thread is kept to compare with the one that delivers.
    int inputData(const unsigned char* data, int w, int h, bool key, double n) override {
        {
            std::lock_guard<std::mutex> lock(m);
            inputs.push_back({w, h, key, n, std::this_thread::get_id()});
        }
        return DLLCompressClass::inputData(data, w, h, key, n);
    }

    // Stands between the compressor and the filter's callback, to see the thread it runs on.
    static int Delivered(unsigned char* data, int w, int h, void* user) {
        // The user pointer belongs to the filter, so the watcher has to be found through the
        // static. That allows one watched compressor at a time.
        WatchedCompressor* self = current;
        {
            // The lock covers the note alone. The filter's callback may block until its picture
            // queue has room, and a test reads these lists under the same mutex meanwhile, so
            // holding it across the call would hang both.
            std::lock_guard<std::mutex> lock(self->m);
            self->callback_threads.push_back(std::this_thread::get_id());
        }
        return self->real_callback(data, w, h, user);
    }

    std::mutex m;
    std::vector<Init> inits;
    std::vector<Input> inputs;
    std::vector<std::thread::id> callback_threads;
    CompressCallBack real_callback = nullptr;
    static WatchedCompressor* current;
};
WatchedCompressor* WatchedCompressor::current = nullptr;

// The three lists run in parallel: entry i of each belongs to picture i of the encoded file.
struct Stream {
    std::vector<Bytes> units;
    std::vector<Bytes> reference;  // top-down BGR24
    std::vector<bool> key;
};

class CompressFilter : public ::testing::Test {
protected:
    // A skip here leaves out the test body but TearDown still runs, which is why that function
    // copes with a null filter and a null surface.
    void SetUp() override {
        if (!zolp_test::HaveFfmpeg()) GTEST_SKIP() << "the ffmpeg tool is not installed";
    }
    void TearDown() override {
        // The filter goes first, because its threads use the event entry, the static watcher and
        // the surface released after it. Leaving it to the destructor would be too late: shown_
        // and drawn_ are declared after filter_ and so are destroyed before it.
        filter_.reset();
        zolp::events::Forget(5);
        WatchedCompressor::current = nullptr;
        if (surface_ != nullptr) zolp::video::destroy_memory_surface(surface_);
    }

    // Encodes with the ffmpeg tool, cuts the file into one unit per picture and decodes the same
    // file for reference. The rate goes into the units' timing, not the encoder settings, so a
    // test can slow playback without changing the pictures.
    Stream MakeStream(const zolp_test::StreamParams& p, const std::string& name, int rate = 25) {
        Stream s;
        std::string path = dir_.file(name);
        EXPECT_TRUE(zolp_test::EncodeStream(p, path));
        auto aus = zolp_test::SplitAccessUnits(zolp_test::ReadAll(path), false);
        EXPECT_EQ(aus.size(), static_cast<size_t>(p.frames));
        s.units = zolp_test::VideoUnits(aus, p.width, p.height, 1700000000, rate);
        s.reference = zolp_test::ReferencePictures(path, p.width, p.height);
        for (const auto& au : aus) s.key.push_back(au.key);
        return s;
    }

    void Make(int width, int height) {
        surface_ = zolp::video::create_memory_surface(width, height);
        ASSERT_NE(surface_, nullptr);
        // Set before the filter exists, so that even the first picture drawn is recorded.
        zolp::video::set_memory_surface_callback(surface_, &zolp_test::Drawn::Callback, &drawn_);
        auto watched = std::make_unique<WatchedCompressor>();
        // Does not own the compressor: the filter takes it over two lines down, and this pointer
        // is good only until filter_ is reset.
        compressor_ = watched.get();
        WatchedCompressor::current = compressor_;
        filter_ = std::make_unique<VideoFilter>(std::move(watched));
        // The pictures shown are told as events of the filter's handle.
        filter_->SetEventHandle(5);
        zolp::events::Set(5, &zolp_test::Shown::PictureEvent, &shown_);
    }

    void Feed(const std::vector<Bytes>& units) {
        for (const Bytes& u : units) {
            // A refused unit is offered again until it is taken, so none is lost or reordered.
            // Call this only while the filter is started and not paused, as the loop has no other
            // way out.
            while (!filter_->InputVideo(u.data(), static_cast<int>(u.size()), u[10], u[9]))
                zolp::sleep_ms(1);
        }
    }

    Bytes SurfacePixels() {
        Bytes pixels(4 * 1024 * 1024);
        int w = 0, h = 0;
        int n = zolp::video::read_memory_surface(surface_, pixels.data(),
                                                 static_cast<int>(pixels.size()), &w, &h);
        // Cut to the bytes really read. A read that gives nothing leaves an empty vector, which
        // callers check before comparing.
        pixels.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return pixels;
    }

    zolp_test::TempDir dir_;
    HWND surface_ = nullptr;
    WatchedCompressor* compressor_ = nullptr;
    std::unique_ptr<VideoFilter> filter_;
    zolp_test::Shown shown_{5};
    zolp_test::Drawn drawn_;
};

TEST_F(CompressFilter, PicturesGoThroughTheCompressorUnchangedAndMatchTheReferenceDecode) {
    zolp_test::StreamParams pa, pb;
    pa.width = 176, pa.height = 144, pa.frames = 8, pa.gop = 4;
    pb.width = 128, pb.height = 96, pb.frames = 4, pb.gop = 4;
    Stream a = MakeStream(pa, "a.h264");
    Stream b = MakeStream(pb, "b.h264");
    Make(176, 144);
    EXPECT_EQ(filter_->Start(nullptr, 2), 0) << "no window";
    ASSERT_EQ(filter_->Start(surface_, 2), 1);
    EXPECT_EQ(filter_->Start(surface_, 2), 0) << "already started";
    std::string before = dir_.file("before.bmp");
    filter_->GetPicture(before.c_str());
    EXPECT_FALSE(std::ifstream(before).good()) << "no picture shown yet: no file";

    Feed(a.units);
    // The second stream is smaller, so the picture size changes in mid-run from 176 x 144 to 128 x
    // 96 without a restart.
    Feed(b.units);
    ASSERT_TRUE(zolp_test::wait_until([&] { return shown_.size() >= 12; }));
    {
        std::lock_guard<std::mutex> lock(compressor_->m);
        ASSERT_EQ(compressor_->inits.size(), 1u) << "once per run, for the first picture";
        EXPECT_EQ(compressor_->inits[0].width, 176);
        EXPECT_EQ(compressor_->inits[0].height, 144);
        EXPECT_EQ(compressor_->inits[0].head, 56);
        ASSERT_EQ(compressor_->inputs.size(), 12u);
        for (size_t i = 0; i < 12; ++i) {
            // Inputs 0 to 7 come from the first stream and 8 to 11 from the second, so input 8 is
            // checked against b.key[0]. The numbering does not restart with the new size: that
            // input carries 9.
            const bool first = i < 8;
            EXPECT_EQ(compressor_->inputs[i].width, first ? 176 : 128) << i;
            EXPECT_EQ(compressor_->inputs[i].height, first ? 144 : 96) << i;
            EXPECT_EQ(compressor_->inputs[i].key, first ? a.key[i] : b.key[i - 8]) << i;
            EXPECT_EQ(compressor_->inputs[i].number, static_cast<double>(i + 1)) << i;
        }
        // The pictures come back on the compressor's own thread.
        ASSERT_EQ(compressor_->callback_threads.size(), 12u);
        for (const auto& id : compressor_->callback_threads)
            EXPECT_NE(id, compressor_->inputs[0].thread);
    }
    {
        std::lock_guard<std::mutex> lock(drawn_.m);
        ASSERT_GE(drawn_.pictures.size(), 8u);
        for (size_t i = 0; i < 8; ++i)
            EXPECT_LE(zolp_test::MaxDiff(drawn_.pictures[i], a.reference[i]), 3) << "picture " << i;
    }
    std::string shot = dir_.file("shot.bmp");
    filter_->GetPicture(shot.c_str());
    // The snapshot shows the last picture, the fourth of the second stream, hence the 128 x 96
    // size and reference[3]. As above, a difference of up to 3 is accepted instead of an exact
    // match.
    EXPECT_LE(zolp_test::MaxDiff(zolp_test::BmpToTopDown(zolp_test::ReadAll(shot), 128, 96),
                                 b.reference[3]),
              3);
    // Four pictures at 25 a second span 0.12 s, so the last one still falls in the stream's first
    // whole second.
    EXPECT_EQ(filter_->GetPlayedTime(), 1700000000u);

    // A new run initialises the compressor again and numbers its pictures from 1.
    ASSERT_EQ(filter_->Stop(), 1);
    ASSERT_EQ(filter_->Start(surface_, 2), 1);
    Feed({a.units[0], a.units[1]});
    // The recorders are not cleared between runs: 12 earlier pictures plus 2 make 14, and the new
    // run's inputs sit at indexes 12 and 13.
    ASSERT_TRUE(zolp_test::wait_until([&] { return shown_.size() >= 14; }));
    std::lock_guard<std::mutex> lock(compressor_->m);
    ASSERT_EQ(compressor_->inits.size(), 2u);
    EXPECT_EQ(compressor_->inits[1].width, 176);
    ASSERT_EQ(compressor_->inputs.size(), 14u);
    EXPECT_EQ(compressor_->inputs[12].number, 1.0);
    EXPECT_EQ(compressor_->inputs[13].number, 2.0);
}

TEST_F(CompressFilter, PauseKeepsTheLastPictureAndRefusesBothInputs) {
    zolp_test::StreamParams p;
    p.width = 176, p.height = 144, p.frames = 20, p.gop = 10;
    Stream s = MakeStream(p, "s.h264");
    Make(176, 144);
    ASSERT_EQ(filter_->Start(surface_, 2), 1);
    Feed(s.units);
    ASSERT_TRUE(zolp_test::wait_until([&] { return shown_.size() >= 3; }));
    filter_->Pause();
    // The count and the pixels are taken only after this delay, or a late picture would look like
    // one shown during the pause.
    zolp::sleep_ms(100);  // a picture already on its way may still be shown
    const size_t shown = shown_.size();
    const Bytes on_show = SurfacePixels();
    ASSERT_FALSE(on_show.empty());
    EXPECT_FALSE(
        filter_->InputVideo(s.units[0].data(), static_cast<int>(s.units[0].size()), 25, 11));
    Bytes picture(56 + 176 * 144 * 3, 0);
    EXPECT_FALSE(filter_->InputPicture(picture.data(), static_cast<int>(picture.size()), 176, 144));
    // At 25 pictures a second, 300 ms would show about seven more if the pause did not hold.
    zolp::sleep_ms(300);
    EXPECT_EQ(shown_.size(), shown);
    EXPECT_EQ(SurfacePixels(), on_show);
    std::vector<unsigned long> times = shown_.get();
    EXPECT_EQ(filter_->GetPlayedTime(), times.back());

    filter_->Resume();
    // All 20 pictures must arrive in the end, so the pause delays what was already queued and
    // drops none of it.
    EXPECT_TRUE(zolp_test::wait_until([&] { return shown_.size() >= 20; })) << shown_.size();
}

TEST_F(CompressFilter, StopReturnsAtOnceWhileTheCallbackWaitsForAFullPictureQueue) {
    zolp_test::StreamParams p;
    p.width = 64, p.height = 64, p.frames = 70, p.gop = 70;
    Stream s = MakeStream(p, "slow.h264", 1);  // one picture a second: the queue fills up
    Make(64, 64);
    ASSERT_EQ(filter_->Start(surface_, 2), 1);
    // Feeds from its own thread because the filter refuses units once it is full. After Stop, a
    // refusal together with IsStarted() being false ends the loop, which lets join() return.
    std::thread feeder([&] {
        for (const Bytes& u : s.units) {
            while (!filter_->InputVideo(u.data(), static_cast<int>(u.size()), 1, 11)) {
                if (!filter_->IsStarted()) return;
                zolp::sleep_ms(1);
            }
        }
    });
    ASSERT_TRUE(zolp_test::wait_until([&] {
        return filter_->GetPictureQueueSize() >= static_cast<int>(VideoFilter::kMaxVideoFrames);
    }));
    zolp::sleep_ms(50);  // the compressor's callback is now waiting for room
    {
        std::lock_guard<std::mutex> lock(compressor_->m);
        // kMaxVideoFrames pictures fill the queue and one more has been taken out for showing. A
        // count above that sum means a further callback has begun and has nowhere to put its
        // picture.
        EXPECT_GT(compressor_->callback_threads.size(), VideoFilter::kMaxVideoFrames + 1);
    }
    zolp::DebugCapture trace;
    const double t0 = zolp::monotonic_ms();
    EXPECT_EQ(filter_->Stop(), 1);
    // Timed before the join, so the figure covers Stop alone. With pictures a second apart, a Stop
    // that waited for playback to make room could not be relied on to stay under the limit.
    const double stop_ms = zolp::monotonic_ms() - t0;
    feeder.join();
    EXPECT_LT(stop_ms, 1000.0);
    EXPECT_FALSE(trace.contains("still running")) << trace.text();
    const double t1 = zolp::monotonic_ms();
    filter_.reset();  // releases the compressor: its thread ends
    EXPECT_LT(zolp::monotonic_ms() - t1, 1000.0);
}

TEST(CompressPacing, AdjustmentFollowsTheNumberOfPicturesWaiting) {
    struct Case {
        int waiting;
        int adjustment;
    };
    // The cases sit on both sides of each step: 7 and 8, 11 and 12, 24 and 25, 29 and 30. The
    // fuller the queue, the smaller the adjustment, and it turns negative at 30.
    const Case cases[] = {{0, 10}, {7, 10}, {8, 5},  {11, 5},  {12, 3},
                          {24, 3}, {25, 0}, {29, 0}, {30, -3}, {50, -3}};
    for (const Case& c : cases)
        EXPECT_EQ(zolp::pace::queue_adjustment(c.waiting, VideoFilter::kQueueTarget), c.adjustment)
            << c.waiting << " waiting";
}

}  // namespace
