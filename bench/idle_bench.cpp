// What one player costs doing nothing: for each kind of handle (recording, block file, array of
// block files, compressed block file, media file) a process holding just that one player,
// opened and not playing, paused while playing, and after its last picture, into a memory
// surface. Each figure is the whole process's CPU time over 5 s as % of one core, measured in
// a child process of its own (so the module's own threads count, and nothing an earlier player
// left behind does), beside the same child holding no player at all, with the wake-ups of the
// child's threads a second (context switches: each wake of a sleeping thread makes one).
// Goal: 0.1 % each. The children run pinned to one CPU (the last this process may use, or
// $ZOLP_BENCH_CPUS's first). The machine's load is printed before and after (busy neighbours
// raise every figure a little).
// Then the memory an extra player takes: the resident size of a child playing N D1 recordings
// against one playing N + k of them (goal: 6 MiB a player).
// Prints figures; never fails.
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
constexpr double kMemoryGoalMib = 6;
constexpr int kMemoryBase = 1;   // players in the first memory child
constexpr int kMemoryExtra = 4;  // and how many more in the second

// Context switches of every thread of this process so far.
long thread_switches() {
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::atol(line.substr(line.find(':') + 1).c_str());
    }
    return total;
}

// This process's resident size in KiB.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.substr(6).c_str());
    return -1;
}

// The machine's load averages, as uptime gives them.
std::string load_line() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    char text[96];
    std::snprintf(text, sizeof(text), "load average: %.2f, %.2f, %.2f", one, five, fifteen);
    return text;
}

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
    std::string recording, block, media, d1;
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
    RecordingSpec d1;  // 10 s of D1, so the players still play when measured
    d1.media.width = 704;
    d1.media.height = 576;
    d1.media.frame_count = 250;
    d1.media.reuse_frames = 25;
    f->d1 = dir.file("idle_d1.tmm");
    const bool ok = write_recording(f->d1, d1, nullptr, &error) &&
                    write_recording(f->recording, rec, nullptr, &error) &&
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
    const long switches0 = thread_switches();
    const double cpu0 = zolp_bench::process_cpu_ms();
    sleep_ms(kMeasureMs);
    const double share = (zolp_bench::process_cpu_ms() - cpu0) / kMeasureMs * 100.0;
    // The measuring thread's own sleep makes one of them.
    const double wakes = (thread_switches() - switches0 - 1) / (kMeasureMs / 1000);
    std::printf("%.4f %.1f\n", share, wakes);
    if (h != 0) ZOLP_CloseFile(h);
    ZOLP_DestroyMemorySurface(surface);
    return 0;
}

// The resident size of this process playing `count` D1 recordings, each into a surface of its
// own, once their queues have filled.
int measure_memory(int count, const Fixtures& f) {
    std::vector<long> handles;
    std::vector<HWND> surfaces;
    for (int i = 0; i < count; ++i) {
        long h = 0;
        if (ZOLP_OpenFile(f.d1.c_str(), h, nullptr, nullptr) == 0 || h == 0) break;
        HWND surface = ZOLP_CreateMemorySurface(704, 576);
        ZOLP_Play(h, surface);
        handles.push_back(h);
        surfaces.push_back(surface);
    }
    sleep_ms(3000);
    std::printf("%ld\n", static_cast<int>(handles.size()) == count ? resident_kib() : -1L);
    std::fflush(stdout);
    for (long h : handles) ZOLP_CloseFile(h);
    for (HWND s : surfaces) ZOLP_DestroyMemorySurface(s);
    return 0;
}

// Runs this program as a child with `args` and reads the numbers of the last line it prints.
std::vector<double> run_child(const std::string& self, const std::string& dir,
                              const std::string& args) {
    const std::string cmd = "'" + self + "' " + args + " '" + dir + "'";
    std::vector<double> values;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return values;
    char line[128];
    while (std::fgets(line, sizeof(line), p) != nullptr) {
        values.clear();
        char* at = line;
        for (char* end = nullptr;; at = end) {
            const double v = std::strtod(at, &end);
            if (end == at) break;
            values.push_back(v);
        }
    }
    pclose(p);
    return values;
}

// One idle figure: the CPU share and the wake-ups a second (-1 when not opened).
std::vector<double> run_idle(const std::string& self, const std::string& dir,
                             const std::string& kind, const std::string& mode) {
    std::vector<double> v = run_child(self, dir, "--one " + kind + " " + mode);
    if (v.size() != 2 || v[0] < 0) return {-1, -1};
    return v;
}

Fixtures fixtures_in(const std::string& dir) {
    Fixtures f;
    f.recording = dir + "/idle_recording.tmm";
    f.block = dir + "/idle_block.tmm";
    f.media = dir + "/idle_media.nvm";
    f.d1 = dir + "/idle_d1.tmm";
    f.route = zolp::writer::route_file_names(dir + "/idle_route.tmm", 2);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--one")
        return measure_one(argv[2], argv[3], fixtures_in(argv[4]));
    if (argc == 4 && std::string(argv[1]) == "--memory")
        return measure_memory(std::atoi(argv[2]), fixtures_in(argv[3]));
    zolp_test::TempDir dir;
    Fixtures f;
    if (!write_fixtures(dir, &f)) return 0;
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string folder = std::filesystem::path(f.block).parent_path().string();
    std::printf(
        "idle: one player per process, %% of one core over %.0f s (goal %.1f %%) and "
        "wake-ups a second\n",
        kMeasureMs / 1000, kGoal);
    std::printf("  before: %s\n", load_line().c_str());
    const std::vector<double> none = run_idle(self, folder, "none", "none");
    std::printf("  the process with no player open: %.3f %%, %.1f wake-ups/s\n", none[0], none[1]);
    std::printf("%-12s %22s %22s %22s\n", "kind", "open, no play", "paused", "after the end");
    const char* kinds[] = {"recording", "block", "array", "compressed", "media"};
    const char* names[] = {"recording", "block file", "array", "compressed", "media file"};
    for (int k = 0; k < 5; ++k) {
        std::printf("%-12s", names[k]);
        for (const char* mode : {"open", "paused", "end"}) {
            const std::vector<double> v = run_idle(self, folder, kinds[k], mode);
            if (v[0] < 0)
                std::printf(" %21s", "not opened");
            else
                std::printf(" %7.3f %% %5.1f/s %s", v[0], v[1], v[0] <= kGoal ? "ok" : "--");
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    std::printf("  after: %s\n", load_line().c_str());

    const std::vector<double> base =
        run_child(self, folder, "--memory " + std::to_string(kMemoryBase));
    const std::vector<double> more =
        run_child(self, folder, "--memory " + std::to_string(kMemoryBase + kMemoryExtra));
    if (base.size() != 1 || more.size() != 1 || base[0] < 0 || more[0] < 0) {
        std::printf("memory: the D1 players did not open\n");
        return 0;
    }
    const double per_player = (more[0] - base[0]) / kMemoryExtra / 1024;
    std::printf(
        "memory: %d D1 players playing %.1f MiB, %d players %.1f MiB: %.2f MiB per extra "
        "player (goal %.0f MiB) %s\n",
        kMemoryBase, base[0] / 1024, kMemoryBase + kMemoryExtra, more[0] / 1024, per_player,
        kMemoryGoalMib, per_player <= kMemoryGoalMib ? "ok" : "--");
    return 0;
}
