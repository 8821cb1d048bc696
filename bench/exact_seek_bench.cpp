// Exact seeks and stepping back on a playing D1 H.264 block file (25 pictures a second, a key
// frame every 25), through the player as ZOLP_SetPlayTimeMs and ZOLP_StepBack drive it.
//
// 1. Latency from the seek to the picture on show, for targets 0, 12 and 24 pictures after a
//    key frame, against the ffmpeg tool's decode of as many pictures (its CPU per picture with
//    one thread, start-up taken off, times the pictures of the stretch).
// 2. Stepping back while paused: a step that decodes the interval before, one served from the
//    kept pictures, and the most memory the kept pictures took.
// Prints figures; never fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/clock.h"
#include "platform/tick_clock.h"
#include "platform/video_out/video_out.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/player/play_sdk.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zolp::writer;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

constexpr int kGop = 25;
constexpr int kFrameMs = 40;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
    zolp::tick_clock_start();
    const std::string dir = zolp_bench::bench_dir();
    const std::string path = dir + "/exact_seek_d1.blk";
    BlockSpec spec;
    spec.media.width = 704;
    spec.media.height = 576;
    spec.media.frame_count = 500;
    spec.media.gop = kGop;
    spec.media.reuse_frames = 50;
    spec.media.audio = AudioKind::kNone;
    BlockInfo info;
    std::string error;
    if (!write_block_file(path, spec, &info, &error)) {
        std::printf("exact seek: cannot write the block file: %s\n", error.c_str());
        return 0;
    }
    const std::string stream = dir + "/exact_seek_d1.h264";
    zolp_bench::extract_video_stream(path, info, stream);
    const std::vector<double> ref =
        zolp_bench::ffmpeg_ms_per_frame(stream, "", "-pix_fmt yuv420p", spec.media.frame_count, 3);
    const double per_picture = ref.empty() ? -1 : ref[ref.size() / 2];

    {
        CPlaySDK player;
        player.OpenBlockFile(path.c_str(), 0);
        HWND surface = zolp::video::create_memory_surface(704, 576);
        player.Play(surface);
        VideoFilterH264& filter = player.GetVideoFilter();
        const int64_t start = player.FirstPictureMs();
        std::printf("exact seek (D1 H.264, key frame every %d), playing:\n", kGop);
        for (int depth : {0, 12, 24}) {
            std::vector<double> runs;
            for (int k = 0; k < 8; ++k) {
                // Alternate between two far intervals so that every seek really moves.
                const int key = (k % 2 == 0) ? 16 : 3;
                const int64_t want = start + (key * kGop + depth) * kFrameMs;
                const auto t0 = Clock::now();
                player.SetPlayTimeMs(want);
                filter.WaitSeekDone(3000);
                runs.push_back(ms_since(t0));
                if (player.GetPlayTimeMs() != want)
                    std::printf("  (picture %lld missed)\n", static_cast<long long>(want));
                zolp::sleep_ms(100);
            }
            std::printf("  %2d pictures past the key frame: median %.1f ms to the picture", depth,
                        median(runs));
            if (per_picture > 0)
                std::printf(", ffmpeg decode of the %d pictures %.1f ms", depth + 1,
                            per_picture * (depth + 1));
            std::printf("\n");
        }

        player.Pause(1);
        std::vector<double> decoding, kept;
        for (int k = 0; k < 3; ++k) {
            player.SetPlayTimeMs(start + ((10 + k) * kGop) * kFrameMs);
            filter.WaitSeekDone(3000);
            for (int step = 0; step < kGop; ++step) {
                const auto t0 = Clock::now();
                player.StepBack();
                filter.WaitSeekDone(3000);
                (step == 0 ? decoding : kept).push_back(ms_since(t0));
            }
        }
        std::printf(
            "step back, paused: %.1f ms when it decodes the interval before, %.2f ms from "
            "the kept pictures; kept at most %.1f MiB (%d pictures; bound %.0f MiB)\n",
            median(decoding), median(kept),
            static_cast<double>(filter.GetCachePeakBytes()) / (1 << 20), kGop,
            static_cast<double>(PictureCache::kDefaultMaxBytes) / (1 << 20));
        player.Stop();
        zolp::video::destroy_memory_surface(surface);
    }
    std::filesystem::remove(path);
    std::filesystem::remove(stream);
    zolp::tick_clock_stop();
    return 0;
}
