// Indexing a large recording against reading it once, and the time to the first picture.
//
//   open_bench [SIZE_MB]   (default 1024)
//
// Uses the fixture maker's recording in $ZOLP_BENCH_DIR, or writes one of about SIZE_MB
// megabytes (CIF, many small records), warms the page cache, then times `cat FILE > /dev/null` and
// ZOLP_OpenFile on the same file, and prints their ratio (the index reads record heads only,
// so it should not take longer than reading the file). Prints figures; never fails.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "ZOLPlaySDK.h"
#include "bench/bench_support.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using Clock = zolp_bench::Clock;
using zolp_bench::best_of;
using zolp_bench::seconds_since;

std::atomic<bool> g_first{false};
void on_picture(long, unsigned long, void*) {
    g_first = true;
}

}  // namespace

int main(int argc, char** argv) {
    long size_mb = argc > 1 ? std::atol(argv[1]) : 1024;
    if (size_mb <= 0) size_mb = 1024;
    const char* env = std::getenv("ZOLP_BENCH_DIR");
    std::string dir = env != nullptr && *env != '\0'
                          ? std::string(env)
                          : (std::filesystem::temp_directory_path() / "zolp-bench").string();
    std::filesystem::create_directories(dir);
    // The recording the fixture maker writes, when it is there and no other size was asked.
    std::string path = dir + "/index_bench_1gb.tmm";
    bool made_here = false;
    if (argc > 1 || !std::filesystem::exists(path)) {
        path = dir + "/open_bench_" + std::to_string(size_mb) + "mb.tmm";
        made_here = true;
    }

    if (!std::filesystem::exists(path)) {
        zolp::writer::RecordingSpec spec;
        spec.media.width = 352;
        spec.media.height = 288;
        spec.media.gop = 25;
        spec.media.reuse_frames = 50;
        // About 1.35 KB of video and voice records per frame at CIF with this picture.
        spec.media.frame_count = static_cast<int>(size_mb * 1024 * 1024 / 1350);
        auto t0 = Clock::now();
        zolp::writer::RecordingInfo info;
        std::string error;
        if (!zolp::writer::write_recording(path, spec, &info, &error)) {
            std::printf("open_bench: cannot write %s: %s\n", path.c_str(), error.c_str());
            return 0;
        }
        std::printf("wrote %s: %lld bytes, %zu records in %.1f s\n", path.c_str(),
                    static_cast<long long>(info.file_size), info.records.size(), seconds_since(t0));
    }
    std::string cat = "cat '" + path + "' > /dev/null";
    if (std::system(cat.c_str()) != 0) return 0;  // warm the page cache

    double t_cat = best_of(3, [&] { (void)std::system(cat.c_str()); });
    long handle = 0;
    double t_open = best_of(3, [&] {
        if (handle != 0) ZOLP_CloseFile(handle);
        handle = ZOLP_OpenFile(path.c_str(), on_picture, nullptr);
    });
    std::printf("file:         %.0f MB, %lu key frames\n",
                static_cast<double>(std::filesystem::file_size(path)) / 1e6,
                ZOLP_GetIFrames(handle));
    std::printf("cat:          %.3f s\n", t_cat);
    std::printf("ZOLP_OpenFile %.3f s\n", t_open);
    std::printf("ratio open/cat: %.2f (target <= 1.0)\n", t_open / t_cat);

    HWND surface = ZOLP_CreateMemorySurface(352, 288);
    auto t0 = Clock::now();
    ZOLP_Play(handle, surface);
    while (!g_first && seconds_since(t0) < 10)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::printf("first picture after ZOLP_Play: %.1f ms\n", seconds_since(t0) * 1000);
    ZOLP_CloseFile(handle);
    ZOLP_DestroyMemorySurface(surface);
    if (made_here && std::getenv("ZOLP_BENCH_KEEP") == nullptr) std::filesystem::remove(path);
    return 0;
}
