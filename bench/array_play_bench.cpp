// Playing an array of block files through the public calls.
//
// 1. File boundaries: three consecutive D1 H.264 block files of 4 s each play as one array into
//    a memory surface; the wall-clock gap between the last picture of one file and the first of
//    the next, against the median gap between pictures inside a file (40 ms at 25 a second).
// 2. Repositioning: the time from ZOLP_SetPlayTime into the third file to its first picture,
//    against the same gap on a single block file's ZOLP_SetPlayTime.
// 3. Closing while the walk waits on a paused decoder-renderer: the time ZOLP_CloseFile takes.
// Prints figures; never fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zolp::writer;

struct Shown {
    std::mutex mutex;
    std::vector<std::pair<unsigned long, Clock::time_point>> pictures;  // time value, when
};
Shown g_shown;

void on_picture(long, unsigned long value, void*) {
    std::lock_guard<std::mutex> lock(g_shown.mutex);
    g_shown.pictures.emplace_back(value, Clock::now());
}

size_t shown_count() {
    std::lock_guard<std::mutex> lock(g_shown.mutex);
    return g_shown.pictures.size();
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

bool wait_for(size_t count, int timeout_ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (shown_count() < count && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return shown_count() >= count;
}

// The wall-clock time from `t0` to the first picture at or after `value`, or -1.
double first_picture_after(Clock::time_point t0, unsigned long value, int timeout_ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < until) {
        {
            std::lock_guard<std::mutex> lock(g_shown.mutex);
            for (const auto& p : g_shown.pictures)
                if (p.second >= t0 && p.first >= value) return ms(p.second - t0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

}  // namespace

int main() {
    const std::string dir = (std::filesystem::temp_directory_path() / "zolp-array-bench").string();
    std::filesystem::create_directories(dir);
    BlockSpec spec;
    spec.media.width = 704;
    spec.media.height = 576;
    spec.media.frame_count = 100;  // 4 s at 25 a second
    spec.media.gop = 25;
    spec.position_track = true;
    const std::vector<std::string> paths = route_file_names(dir + "/drive.tmm", 3);
    std::vector<BlockInfo> infos;
    std::string error;
    if (!write_block_route(paths, spec, &infos, &error)) {
        std::printf("array_play_bench: cannot write the files: %s\n", error.c_str());
        return 0;
    }
    std::vector<std::unique_ptr<TBlockFileTable>> tables;
    TBlockFileArray array{};
    for (size_t k = 0; k < paths.size(); ++k) {
        auto t = std::make_unique<TBlockFileTable>();
        std::memset(t.get(), 0, sizeof(TBlockFileTable));
        t->dwBeginTime = infos[k].entries.front().nTime - 28800;
        t->dwEndTime = infos[k].entries.back().nTime - 28800 + 1;
        std::strncpy(t->szFilePath, paths[k].c_str(), sizeof(t->szFilePath) - 1);
        array.vecTables.push_back(t.get());
        tables.push_back(std::move(t));
    }
    array.dwBeginTime = tables.front()->dwBeginTime;
    array.dwEndTime = tables.back()->dwEndTime;
    HWND surface = ZOLP_CreateMemorySurface(704, 576);

    // 1. File boundaries.
    long handle = 0;
    ZOLP_OpenBlockFileArray(&array, handle, on_picture, nullptr);
    ZOLP_Play(handle, surface);
    if (!wait_for(300, 30000)) std::printf("array_play_bench: only %zu pictures\n", shown_count());
    ZOLP_CloseFile(handle);
    std::vector<double> inside, boundary;
    {
        std::lock_guard<std::mutex> lock(g_shown.mutex);
        const auto& p = g_shown.pictures;
        for (size_t i = 1; i < p.size(); ++i) {
            const double gap = ms(p[i].second - p[i - 1].second);
            const bool crosses =
                (p[i].first >= tables[1]->dwBeginTime && p[i - 1].first < tables[1]->dwBeginTime) ||
                (p[i].first >= tables[2]->dwBeginTime && p[i - 1].first < tables[2]->dwBeginTime);
            (crosses ? boundary : inside).push_back(gap);
        }
    }
    std::sort(inside.begin(), inside.end());
    const double median = inside.empty() ? 0 : inside[inside.size() / 2];
    std::printf(
        "file boundaries: %zu pictures; gap between pictures inside a file: median %.1f ms\n",
        shown_count(), median);
    for (double g : boundary)
        std::printf("  gap at a file boundary: %.1f ms (ratio %.2f to the median)\n", g,
                    median > 0 ? g / median : 0.0);

    // 2. Repositioning into the third file, against a single block file's.
    auto reposition = [&](long h, unsigned long to, unsigned long shown_at) {
        {
            std::lock_guard<std::mutex> lock(g_shown.mutex);
            g_shown.pictures.clear();
        }
        ZOLP_Play(h, surface);
        wait_for(10, 10000);
        const auto t0 = Clock::now();
        ZOLP_SetPlayTime(h, to);
        const double got = first_picture_after(t0, shown_at, 10000);
        ZOLP_CloseFile(h);
        return got;
    };
    ZOLP_OpenBlockFileArray(&array, handle, on_picture, nullptr);
    const double array_seek =
        reposition(handle, tables[2]->dwBeginTime + 1, tables[2]->dwBeginTime);
    long single = 0;
    ZOLP_OpenBlockFile(paths[2].c_str(), single, 0, on_picture, nullptr);
    // A block file counts on its own clock; the first key frame after the time is sought.
    const unsigned long block_key = infos[2].entries[1].nTime;
    const double single_seek = reposition(single, block_key - 1, block_key);
    std::printf(
        "reposition: array %.1f ms to the first picture of the third file; single block "
        "file %.1f ms to the key frame sought (ratio %.2f)\n",
        array_seek, single_seek, single_seek > 0 ? array_seek / single_seek : 0.0);

    // 3. Closing while the walk waits on a paused decoder-renderer.
    ZOLP_OpenBlockFileArray(&array, handle, on_picture, nullptr);
    ZOLP_Play(handle, surface);
    wait_for(shown_count() + 5, 10000);
    ZOLP_Pause(handle, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto c0 = Clock::now();
    ZOLP_CloseFile(handle);
    std::printf("close while paused: %.1f ms\n", ms(Clock::now() - c0));

    ZOLP_DestroyMemorySurface(surface);
    std::filesystem::remove_all(dir);
    return 0;
}
