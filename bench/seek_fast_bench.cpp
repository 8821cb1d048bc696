// Seeking and fast-forward through the public calls.
//
// 1. Seek latency: on a playing D1 H.264 block file, the time from ZOLP_SetPlayTime to the
//    picture of the key frame sought, against decoding that one key frame with FFmpeg.
// 2. 16x fast-forward (speed level 4, key frames only) over a 1080p H.264 block file: CPU time
//    per picture shown, against the ffmpeg tool decoding only the key frames of the same stream
//    with one thread (-skip_frame nokey).
// Prints figures; never fails.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ZOLPlaySDK.h"
#include "bench/bench_support.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zolp::writer;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

using zolp_bench::process_cpu_ms;

std::atomic<int> g_shown{0};
std::atomic<unsigned long> g_last{0};
void on_picture(long, unsigned long value, void*) {
    g_last = value;
    ++g_shown;
}

// Mean time to decode `unit` (a key frame with its parameter sets) with one thread.
double decode_key_frame_ms(const std::vector<unsigned char>& unit, int runs) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) return -1;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<unsigned char> padded(unit);
    padded.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    double total = 0;
    for (int i = 0; i < runs; ++i) {
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = 1;
        avcodec_open2(ctx, codec, nullptr);
        pkt->data = padded.data();
        pkt->size = static_cast<int>(unit.size());
        auto t0 = Clock::now();
        avcodec_send_packet(ctx, pkt);
        avcodec_send_packet(ctx, nullptr);  // drain: the one picture comes out now
        avcodec_receive_frame(ctx, frame);
        total += ms_since(t0);
        avcodec_free_context(&ctx);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    return total / runs;
}

void seek_latency(const std::string& dir) {
    std::string path = dir + "/seek_bench_d1.tmm";
    BlockSpec spec;
    spec.media.width = 704;
    spec.media.height = 576;
    spec.media.frame_count = 500;
    spec.media.gop = 25;
    spec.media.reuse_frames = 50;
    BlockInfo info;
    std::string error;
    if (!write_block_file(path, spec, &info, &error)) {
        std::printf("seek: cannot write the block file: %s\n", error.c_str());
        return;
    }
    std::vector<unsigned char> key;
    zolp_bench::extract_video_stream(path, info, dir + "/seek_bench_d1.h264", &key);
    double decode_ms = decode_key_frame_ms(key, 20);

    long handle = 0;
    ZOLP_OpenBlockFile(path.c_str(), handle, 0, on_picture, nullptr);
    HWND surface = ZOLP_CreateMemorySurface(704, 576);
    ZOLP_Play(handle, surface);
    auto t_wait = Clock::now();
    while (g_shown < 5 && ms_since(t_wait) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<double> latencies;
    for (int k = 0; k < 8; ++k) {
        // Alternate between two far key frames so that every seek really moves.
        size_t target = (k % 2 == 0) ? info.entries.size() - 2 : 2;
        unsigned long want = info.entries[target].nTime;
        auto t0 = Clock::now();
        ZOLP_SetPlayTime(handle, want - 1);  // the first key frame later than want - 1
        while (g_last.load() != want && ms_since(t0) < 3000)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        latencies.push_back(ms_since(t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    ZOLP_CloseFile(handle);
    ZOLP_DestroyMemorySurface(surface);
    std::sort(latencies.begin(), latencies.end());
    double median = latencies[latencies.size() / 2];
    std::printf("seek latency (D1 H.264): median %.1f ms from ZOLP_SetPlayTime to the picture\n",
                median);
    std::printf("one key frame decode:    %.1f ms\n", decode_ms);
    if (decode_ms > 0) std::printf("ratio seek/decode: %.1f\n", median / decode_ms);
    std::filesystem::remove(path);
    std::filesystem::remove(dir + "/seek_bench_d1.h264");
}

// One 16x run over the block file into a surface of the given size; CPU ms per picture shown.
double fast_run(const std::string& path, int surface_w, int surface_h, int* shown_out,
                double* wall_out) {
    g_shown = 0;
    long handle = 0;
    ZOLP_OpenBlockFile(path.c_str(), handle, 0, on_picture, nullptr);
    HWND surface = ZOLP_CreateMemorySurface(surface_w, surface_h);
    double cpu0 = process_cpu_ms();
    auto t0 = Clock::now();
    ZOLP_Play(handle, surface);
    for (int i = 0; i < 4; ++i) ZOLP_Fast(handle);  // level 4: 16 times as fast
    int last = -1;
    auto last_change = Clock::now();
    while (ms_since(t0) < 60000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (g_shown != last) {
            last = g_shown;
            last_change = Clock::now();
        } else if (ms_since(last_change) > 1000) {
            break;
        }
    }
    double cpu = process_cpu_ms() - cpu0;
    *wall_out = ms_since(t0) - ms_since(last_change);
    ZOLP_CloseFile(handle);
    ZOLP_DestroyMemorySurface(surface);
    *shown_out = g_shown.load();
    return *shown_out > 0 ? cpu / *shown_out : 0.0;
}

void fast_forward(const std::string& dir) {
    std::string path = dir + "/fast_bench_1080p.tmm";
    BlockSpec spec;
    spec.media.width = 1920;
    spec.media.height = 1080;
    spec.media.frame_count = 1500;  // 60 s at 25 fps, 60 key frames
    spec.media.gop = 25;
    spec.media.reuse_frames = 50;
    BlockInfo info;
    std::string error;
    if (!write_block_file(path, spec, &info, &error)) {
        std::printf("fast: cannot write the block file: %s\n", error.c_str());
        return;
    }
    std::string stream = dir + "/fast_bench_1080p.h264";
    zolp_bench::extract_video_stream(path, info, stream);

    // The reference's start-up is taken off: a run stopped after one picture is subtracted.
    int keys = static_cast<int>(info.entries.size());
    std::vector<double> ref = zolp_bench::ffmpeg_ms_per_frame(stream, "-skip_frame nokey",
                                                              "-vf vflip -pix_fmt bgr24", keys, 3);
    const bool have_ref = !ref.empty() && ref.front() > 0;
    if (have_ref)
        std::printf(
            "reference key-frame decode (1080p H.264): %d pictures, %.1f-%.1f ms CPU each\n", keys,
            ref.front(), ref.back());
    // The same size as the pictures (what the reference does), and a half-size window, which
    // adds the stretch.
    const int sizes[][2] = {{1920, 1080}, {960, 540}};
    for (const auto& size : sizes) {
        int shown = 0;
        double wall = 0;
        double per = fast_run(path, size[0], size[1], &shown, &wall);
        std::printf("16x fast-forward into %dx%d: %d pictures in %.0f ms, %.1f ms CPU each",
                    size[0], size[1], shown, wall, per);
        if (have_ref && shown > 0)
            std::printf(", ratio %.2f-%.2f", per / ref.back(), per / ref.front());
        std::printf("\n");
    }
    std::filesystem::remove(path);
    std::filesystem::remove(stream);
}

}  // namespace

int main() {
    std::string dir = zolp_bench::bench_dir();
    seek_latency(dir);
    fast_forward(dir);
    return 0;
}
