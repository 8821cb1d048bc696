// CPU time per picture of the decoder-renderer (decode, convert to bottom-up BGR, draw into a
// memory surface) against the ffmpeg tool decoding and flipping the same stream with one thread,
// the tool's start-up taken off (a run of one frame subtracted); three reference runs give the
// range. Prints figures; never fails.
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/clock.h"
#include "platform/tick_clock.h"
#include "platform/video_out/video_out.h"
#include "playsdk/engine/video_filter_h264.h"
#include "tests/support/temp_dir.h"
#include "tests/video_filter_support.h"

namespace {

// Every picture is due at once: only the work is measured.
class NoWaitClock : public PaceClock {
public:
    double Now() override { return t_ += 1000; }
    void WaitTick() override {}

private:
    double t_ = 1000;
};

using zolp_bench::process_cpu_ms;

std::atomic<int> g_shown{0};
void OnShown(long, unsigned long, void*) {
    ++g_shown;
}

struct Case {
    const char* name;
    bool hevc;
    int width, height, frames;
};

}  // namespace

int main() {
    if (!zolp_test::HaveFfmpeg()) {
        std::printf("decode_draw: the ffmpeg tool is not installed; nothing measured\n");
        return 0;
    }
    zolp::tick_clock_start();
    zolp_test::TempDir dir;
    const Case cases[] = {
        {"D1 H.264", false, 704, 576, 200},
        {"D1 H.265", true, 704, 576, 200},
        {"1080p H.264", false, 1920, 1080, 100},
        {"1080p H.265", true, 1920, 1080, 100},
    };
    std::printf("%-12s %8s %12s %13s %11s\n", "stream", "pictures", "ours ms/pic", "ffmpeg ms/pic",
                "ratio");
    for (const Case& c : cases) {
        zolp_test::StreamParams params;
        params.hevc = c.hevc;
        params.width = c.width;
        params.height = c.height;
        params.frames = c.frames;
        params.gop = 25;
        std::string path = dir.file(std::string("s") + (c.hevc ? ".hevc" : ".h264"));
        if (!zolp_test::EncodeStream(params, path)) {
            std::printf("%-12s could not be encoded\n", c.name);
            continue;
        }
        auto units = zolp_test::VideoUnits(
            zolp_test::SplitAccessUnits(zolp_test::ReadAll(path), c.hevc), c.width, c.height);

        HWND surface = zolp::video::create_memory_surface(c.width, c.height);
        auto filter = std::make_unique<VideoFilterH264>();
        filter->SetH265(c.hevc);
        filter->SetPaceClock(std::make_shared<NoWaitClock>());
        filter->SetPlayCallBack(&OnShown, nullptr, 1);
        g_shown = 0;
        int started = filter->Start(surface, 2);
        if (started != 1) {
            std::printf("%-12s decoder-renderer did not start (%d)\n", c.name, started);
            zolp::video::destroy_memory_surface(surface);
            continue;
        }
        double t0 = process_cpu_ms();
        for (const auto& u : units) {
            while (!filter->InputVideo(u.data(), static_cast<int>(u.size()), 25, 11))
                zolp::sleep_ms(1);
        }
        while (g_shown.load() < static_cast<int>(units.size())) zolp::sleep_ms(1);
        double ours = process_cpu_ms() - t0;
        int shown = g_shown.load();
        filter.reset();
        zolp::video::destroy_memory_surface(surface);

        // The reference's start-up is taken off: a run stopped after one picture is subtracted.
        std::vector<double> ref = zolp_bench::ffmpeg_ms_per_frame(
            path, "", "-vf vflip -pix_fmt bgr24", static_cast<int>(units.size()), 3);
        if (ref.empty() || shown == 0) {
            std::printf("%-12s reference run failed\n", c.name);
            continue;
        }
        double ours_pic = ours / shown;
        std::printf("%-12s %8d %12.3f %6.3f-%-6.3f %5.2f-%-5.2f\n", c.name, shown, ours_pic,
                    ref.front(), ref.back(), ours_pic / ref.back(), ours_pic / ref.front());
    }
    zolp::tick_clock_stop();
    return 0;
}
