// What one player costs doing nothing: for each kind of handle (recording, block file, array of
// block files, compressed block file, media file) a process holding just that one player,
// opened and not playing, paused while playing, and after its last picture, into a memory
// surface. Each figure is the whole process's CPU time over 5 s as % of one core, measured in
// a child process of its own (so the module's own threads count, and nothing an earlier player
// left behind does), beside the same child holding no player at all. Goal: 0.1 % each.
// The children run pinned to one CPU (the last this process may use, or $ZOLP_BENCH_CPUS's
// first). Prints figures; never fails.
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "bench/bench_support.h"
#include "tests/support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

constexpr int kFrames = 75;  // 3 s at 25 a second
constexpr double kMeasureMs = 5000;
constexpr double kGoal = 0.1;

void sleep_ms(double ms) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

void pin_to_one_cpu() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof(allowed), &allowed);
    int cpu = -1;
    if (const char* env = std::getenv("ZOLP_BENCH_CPUS")) cpu = std::atoi(env);
    for (int c = CPU_SETSIZE - 1; cpu < 0 && c >= 0; --c)
        if (CPU_ISSET(c, &allowed)) cpu = c;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

struct Fixtures {
    std::string recording, block, media;
    std::vector<std::string> route;
};

bool write_fixtures(const zolp_test::TempDir& dir, Fixtures* f) {
    using namespace zolp::writer;
    std::string error;
    RecordingSpec rec;
    rec.media.frame_count = kFrames;
    BlockSpec block;
    block.media.frame_count = kFrames;
    block.position_track = true;
    MediaSpec media;
    media.frame_count = kFrames;
    f->recording = dir.file("idle_recording.tmm");
    f->block = dir.file("idle_block.tmm");
    f->media = dir.file("idle_media.nvm");
    f->route = route_file_names(dir.file("idle_route.tmm"), 2);
    std::vector<BlockInfo> legs;
    BlockSpec leg = block;
    leg.media.frame_count = kFrames / 2;
    const bool ok = write_recording(f->recording, rec, nullptr, &error) &&
                    write_block_file(f->block, block, nullptr, &error) &&
                    write_block_route(f->route, leg, &legs, &error) &&
                    write_media_file(f->media, media, nullptr, &error);
    if (!ok) {
        std::printf("idle: cannot write the fixtures: %s\n", error.c_str());
        return false;
    }
    // The children find the array's table times here.
    std::string times;
    for (const BlockInfo& i : legs)
        times += std::to_string(i.entries.front().nTime - 28800) + " " +
                 std::to_string(i.entries.back().nTime - 28800 + 1) + " ";
    setenv("ZOLP_IDLE_ARRAY_TIMES", times.c_str(), 1);
    return true;
}

// The array's tables, kept alive while the handle is open.
struct ArrayDesc {
    std::vector<std::unique_ptr<TBlockFileTable>> tables;
    TBlockFileArray array{};
};

bool fill_array(const std::vector<std::string>& paths, ArrayDesc* d) {
    const char* env = std::getenv("ZOLP_IDLE_ARRAY_TIMES");
    if (env == nullptr) return false;
    char* at = const_cast<char*>(env);
    uint32_t begin = 0, end = 0;
    for (const std::string& p : paths) {
        const uint32_t b = static_cast<uint32_t>(std::strtoul(at, &at, 10));
        const uint32_t e = static_cast<uint32_t>(std::strtoul(at, &at, 10));
        auto t = std::make_unique<TBlockFileTable>();
        std::memset(t.get(), 0, sizeof(TBlockFileTable));
        t->dwBeginTime = b;
        t->dwEndTime = e;
        std::strncpy(t->szFilePath, p.c_str(), sizeof(t->szFilePath) - 1);
        if (d->tables.empty()) begin = b;
        end = e;
        d->array.vecTables.push_back(t.get());
        d->tables.push_back(std::move(t));
    }
    d->array.dwBeginTime = begin;
    d->array.dwEndTime = end;
    return true;
}

// One figure: this process holds one player of `kind` in `mode` ("none" opens nothing).
int measure_one(const std::string& kind, const std::string& mode, const Fixtures& f) {
    pin_to_one_cpu();
    long h = 0;
    ArrayDesc array;
    HWND surface = ZOLP_CreateMemorySurface(352, 288);
    bool opened = true;
    if (kind == "recording") {
        opened = ZOLP_OpenFile(f.recording.c_str(), h, nullptr, nullptr) != 0;
    } else if (kind == "block") {
        opened = ZOLP_OpenBlockFile(f.block.c_str(), h, 0, nullptr, nullptr) != 0;
    } else if (kind == "array") {
        opened = fill_array(f.route, &array) &&
                 ZOLP_OpenBlockFileArray(&array.array, h, nullptr, nullptr) != 0;
    } else if (kind == "compressed") {
        opened = ZOLP_OpenBlockFileByCompress(f.block.c_str(), h, 0, nullptr, nullptr) != 0;
    } else if (kind == "media") {
        opened = ZOLP_OpenFile(f.media.c_str(), h, nullptr, nullptr) != 0;
    }
    if (kind != "none" && (!opened || h == 0)) {
        std::printf("-1\n");
        return 0;
    }
    if (mode == "paused" || mode == "end") {
        ZOLP_Play(h, surface);
        if (mode == "paused") {
            sleep_ms(1000);
            ZOLP_Pause(h, 1);
        } else {
            sleep_ms(kFrames * 40.0 + 1500);  // the whole file and its start-up
        }
    }
    sleep_ms(500);
    const double cpu0 = zolp_bench::process_cpu_ms();
    sleep_ms(kMeasureMs);
    const double share = (zolp_bench::process_cpu_ms() - cpu0) / kMeasureMs * 100.0;
    std::printf("%.4f\n", share);
    if (h != 0) ZOLP_CloseFile(h);
    ZOLP_DestroyMemorySurface(surface);
    return 0;
}

// Runs this program as a child for one figure and reads what it prints.
double run_child(const std::string& self, const std::string& dir, const std::string& kind,
                 const std::string& mode) {
    const std::string cmd = "'" + self + "' --one " + kind + " " + mode + " '" + dir + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    double value = -1;
    char line[128];
    while (std::fgets(line, sizeof(line), p) != nullptr) value = std::atof(line);
    pclose(p);
    return value;
}

Fixtures fixtures_in(const std::string& dir) {
    Fixtures f;
    f.recording = dir + "/idle_recording.tmm";
    f.block = dir + "/idle_block.tmm";
    f.media = dir + "/idle_media.nvm";
    f.route = zolp::writer::route_file_names(dir + "/idle_route.tmm", 2);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--one")
        return measure_one(argv[2], argv[3], fixtures_in(argv[4]));
    zolp_test::TempDir dir;
    Fixtures f;
    if (!write_fixtures(dir, &f)) return 0;
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string folder = std::filesystem::path(f.block).parent_path().string();
    std::printf("idle: one player per process, %% of one core over %.0f s (goal %.1f %%)\n",
                kMeasureMs / 1000, kGoal);
    std::printf("  the process with no player open: %.3f %%\n",
                run_child(self, folder, "none", "none"));
    std::printf("%-12s %14s %10s %14s\n", "kind", "open, no play", "paused", "after the end");
    const char* kinds[] = {"recording", "block", "array", "compressed", "media"};
    const char* names[] = {"recording", "block file", "array", "compressed", "media file"};
    for (int k = 0; k < 5; ++k) {
        std::printf("%-12s", names[k]);
        for (const char* mode : {"open", "paused", "end"}) {
            const double v = run_child(self, folder, kinds[k], mode);
            if (v < 0)
                std::printf(" %13s", "not opened");
            else
                std::printf(" %11.3f %s", v, v <= kGoal ? "ok" : "--");
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    return 0;
}
