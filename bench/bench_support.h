// Shared by the benchmarks: CPU clocks of this process and of its children, the folder for
// large inputs, the coded video of a block file as one stream, and the reference tool's cost
// per frame with its start-up taken off.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace zolp_bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The shortest wall time of `runs` calls of `fn`, in seconds.
template <typename Fn>
double best_of(int runs, const Fn& fn) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        fn();
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

inline double process_cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// The reference tools run as children (std::system), so their CPU time shows here.
inline double children_cpu_ms() {
    rusage r;
    getrusage(RUSAGE_CHILDREN, &r);
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
           (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
}

// $ZOLP_BENCH_DIR, else a folder under the system's temporary directory; made if missing.
inline std::string bench_dir() {
    const char* env = std::getenv("ZOLP_BENCH_DIR");
    std::string dir = env != nullptr && *env != '\0'
                          ? env
                          : (std::filesystem::temp_directory_path() / "zolp-bench").string();
    std::filesystem::create_directories(dir);
    return dir;
}

// The coded video of a block file written by the writer as one Annex-B stream in `out`;
// `key_bytes`, when given, gets the first key frame.
inline bool extract_video_stream(const std::string& path, const zolp::writer::BlockInfo& info,
                                 const std::string& out,
                                 std::vector<unsigned char>* key_bytes = nullptr) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    std::ofstream s(out, std::ios::binary);
    for (const zolp::writer::BlockFrameRecord& f : info.frames) {
        if (!f.valid || f.type > 1) continue;
        const unsigned char* p = file.data() + f.offset + 48;
        if (key_bytes != nullptr && key_bytes->empty() && f.type == 0)
            key_bytes->assign(p, p + f.data_len);
        s.write(reinterpret_cast<const char*>(p), f.data_len);
    }
    return static_cast<bool>(s);
}

// CPU ms of one run of the ffmpeg tool; negative when it fails.
inline double ffmpeg_cpu_ms(const std::string& args) {
    const double c0 = children_cpu_ms();
    const std::string cmd = "ffmpeg -nostdin -v error " + args + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return -1;
    return children_cpu_ms() - c0;
}

// The ffmpeg tool's CPU per frame decoding `stream` with one thread to the null output:
// `before_input` and `after_input` are its options around "-i STREAM"; `frames` is what the
// whole run decodes. Its start-up (the same command stopped after one frame) is taken off.
// One figure per run, `runs` runs; empty when the tool fails.
inline std::vector<double> ffmpeg_ms_per_frame(const std::string& stream,
                                               const std::string& before_input,
                                               const std::string& after_input, int frames,
                                               int runs) {
    std::vector<double> out;
    if (frames < 2) return out;
    const std::string head = "-threads 1 " + before_input + " -i '" + stream + "' " + after_input;
    for (int i = 0; i < runs; ++i) {
        const double whole = ffmpeg_cpu_ms(head + " -f null -");
        const double one = ffmpeg_cpu_ms(head + " -frames:v 1 -f null -");
        if (whole < 0 || one < 0) return {};
        out.push_back(std::max(0.0, whole - one) / (frames - 1));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace zolp_bench
