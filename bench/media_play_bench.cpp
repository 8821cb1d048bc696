// Whole-process CPU time per picture shown while a 1080p H.264 + AAC media file plays in real
// time into a memory surface (demux, video and sound decode, conversion to BGR, drawing, sound
// into the null output), against the ffmpeg tool decoding the same file with one thread to
// BGR24, its start-up taken off with a one-picture run. A second reference also flips the
// pictures bottom-up, as the player keeps them (the decode benchmark's reference). The player's
// time runs from ZOLP_Play to the end of the file; opening it is start-up, like the
// reference's. Prints figures; never fails.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ZOLPlaySDK.h"
#include "bench/bench_support.h"
#include "tests/support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using zolp_bench::children_cpu_ms;
using zolp_bench::process_cpu_ms;

constexpr int kFrames = 250;  // 10 s at 25 pictures a second

// CPU time of one run of the ffmpeg tool, in ms.
double reference_cpu_ms(const std::string& path, const char* extra) {
    const double c0 = children_cpu_ms();
    const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -i '" + path + "' " + extra +
                            " -pix_fmt bgr24 -f null - >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return -1;
    return children_cpu_ms() - c0;
}

}  // namespace

int main() {
    // The writer's encoders speak for themselves otherwise.
    av_log_set_level(AV_LOG_ERROR);
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
        std::printf("media_play: the ffmpeg tool is not installed; nothing measured\n");
        return 0;
    }
    zolp_test::TempDir dir;
    const std::string path = dir.file("h264_aac_1080p.nvm");
    zolp::writer::MediaSpec spec;
    spec.width = 1920;
    spec.height = 1080;
    spec.frame_count = kFrames;
    spec.gop = 25;
    spec.reuse_frames = 50;  // two seconds encoded, repeated: the decoder still does every one
    std::string error;
    if (!zolp::writer::write_media_file(path, spec, nullptr, &error)) {
        std::printf("media_play: cannot write the file: %s\n", error.c_str());
        return 0;
    }

    HWND surface = ZOLP_CreateMemorySurface(1920, 1080);
    long h = ZOLP_OpenFile(path.c_str(), nullptr, nullptr);
    const double cpu0 = process_cpu_ms();
    const auto wall0 = std::chrono::steady_clock::now();
    if (h == 0 || ZOLP_Play(h, surface) == 0) {
        std::printf("media_play: the file does not play\n");
        return 0;
    }
    // Played to its end: the time has reached the length and no picture came for a while.
    long last = -1;
    auto still = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - wall0 < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const long shown = ZOLP_GetMemorySurfaceDrawCount(surface);
        if (shown != last) {
            last = shown;
            still = std::chrono::steady_clock::now();
        } else if (ZOLP_GetCurTime(h) >= ZOLP_GetEndTime(h) &&
                   std::chrono::steady_clock::now() - still > std::chrono::milliseconds(300)) {
            break;
        }
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    ZOLP_CloseFile(h);
    const double ours = process_cpu_ms() - cpu0;
    const long shown = ZOLP_GetMemorySurfaceDrawCount(surface);
    ZOLP_DestroyMemorySurface(surface);

    const double all = reference_cpu_ms(path, "");
    const double one = reference_cpu_ms(path, "-frames:v 1");
    const double all_flip = reference_cpu_ms(path, "-vf vflip");
    const double one_flip = reference_cpu_ms(path, "-vf vflip -frames:v 1");
    if (all < 0 || one < 0 || all_flip < 0 || one_flip < 0 || shown <= 0) {
        std::printf("media_play: reference run failed\n");
        return 0;
    }
    const double ours_pic = ours / static_cast<double>(shown);
    const double theirs_pic = (all - one) / (kFrames - 1);
    const double flip_pic = (all_flip - one_flip) / (kFrames - 1);
    std::printf(
        "1080p H.264 + AAC in MP4, %d pictures at 25 a second, played in %.2f s; %ld shown\n",
        kFrames, wall, shown);
    std::printf("%-34s %10s %7s\n", "", "ms/picture", "ratio");
    std::printf("%-34s %10.3f\n", "player, whole process", ours_pic);
    std::printf("%-34s %10.3f %7.2f\n", "ffmpeg -threads 1, to BGR24", theirs_pic,
                ours_pic / theirs_pic);
    std::printf("%-34s %10.3f %7.2f\n", "ffmpeg -threads 1, to BGR24 + vflip", flip_pic,
                ours_pic / flip_pic);
    return 0;
}
