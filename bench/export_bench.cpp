// MP4 export of a large recording against copying it with `cat`: both read the whole file and
// write about as much again, so the ratio shows what the export costs beyond the reading and
// writing (it never decodes a picture; its sound is decoded and encoded to AAC).
//
//   export_bench [SIZE_MB]   (default 1024)
//
// Writes a D1 recording of about SIZE_MB megabytes without sound (in $ZOLP_BENCH_DIR), warms the
// page cache, then times `cat FILE > COPY` and ZOLP_ExportMp4 to a file beside it, taking turns,
// each the best of three. Every run writes a new file: what the run before left is removed and
// the machine's written pages are flushed before the clock starts, so no run pays for the
// pages another left (truncating or replacing a 1 GB file, or its write-back, costs as much as
// writing it). The export's time includes loading FFmpeg; cat's start-up (the same command on
// an empty file) is taken off. With voice sound (a recording of a tenth of the size) the AAC
// encoder sets the pace: the export is compared with the ffmpeg tool encoding the same sound
// (the export's own sound track as 16 kHz PCM) with its AAC encoder at the same bit rate, its
// start-up (the same command on a tenth of a second) taken off. Prints figures; never fails.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "ZOLPlaySDK.h"
#include "bench/bench_support.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using Clock = zolp_bench::Clock;
using zolp_bench::best_of;
using zolp_bench::seconds_since;

// Writes (once) a recording of about `size_mb` megabytes; empty on failure.
std::string fixture(const std::string& dir, long size_mb, bool sound) {
    const std::string path =
        dir + "/export_bench_" + std::to_string(size_mb) + "mb" + (sound ? "_voice" : "") + ".tmm";
    if (std::filesystem::exists(path)) return path;
    zolp::writer::RecordingSpec spec;
    spec.media.width = 704;
    spec.media.height = 576;
    spec.media.gop = 25;
    spec.media.reuse_frames = 50;
    spec.media.audio = sound ? zolp::writer::AudioKind::kVoice : zolp::writer::AudioKind::kNone;
    zolp::writer::RecordingInfo probe;
    spec.media.frame_count = 50;
    if (!zolp::writer::write_recording(path, spec, &probe)) return "";
    const double per_frame = static_cast<double>(probe.file_size) / 50;
    spec.media.frame_count = static_cast<int>(size_mb * 1024.0 * 1024.0 / per_frame);
    auto t0 = Clock::now();
    std::string error;
    if (!zolp::writer::write_recording(path, spec, &probe, &error)) {
        std::printf("export_bench: cannot write %s: %s\n", path.c_str(), error.c_str());
        return "";
    }
    std::printf("wrote %s: %.0f MB, %d pictures in %.1f s\n", path.c_str(),
                static_cast<double>(probe.file_size) / 1e6, probe.video_frames, seconds_since(t0));
    return path;
}

constexpr int kRounds = 3;

// Wall seconds of `cmd` (a shell command) or `fn`, writing `output` afresh.
template <typename Fn>
double fresh_run(const std::string& output, const Fn& fn) {
    std::filesystem::remove(output);
    ::sync();
    const auto t0 = Clock::now();
    fn();
    return seconds_since(t0);
}

double shell_s(const std::string& output, const std::string& cmd) {
    return fresh_run(output, [&] { (void)std::system(cmd.c_str()); });
}

// Seconds of the ffmpeg tool encoding the export's sound with its AAC encoder (one thread, the
// export's bit rate), its start-up taken off; negative when the tool is not there or fails.
double ffmpeg_aac_s(const std::string& mp4, const std::string& dir) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) return -1;
    const std::string wav = dir + "/export_bench_sound.wav", out = dir + "/export_bench_ref.m4a";
    const std::string pcm = "ffmpeg -nostdin -v error -y -i '" + mp4 +
                            "' -vn -ac 1 -ar 16000 -c:a pcm_s16le '" + wav + "'";
    if (std::system(pcm.c_str()) != 0) return -1;
    const std::string head = "ffmpeg -nostdin -v error -threads 1 -i '" + wav + "' ";
    const std::string tail = " -c:a aac -b:a 48k '" + out + "' >/dev/null 2>&1";
    double whole = 1e9, start = 1e9;
    for (int i = 0; i < kRounds; ++i) {
        whole = std::min(whole, shell_s(out, head + tail));
        start = std::min(start, shell_s(out, head + "-t 0.1" + tail));
    }
    std::filesystem::remove(wav);
    std::filesystem::remove(out);
    return std::max(0.0, whole - start);
}

void measure(const std::string& path, const char* what, bool sound) {
    const std::string copy = path + ".copy", mp4 = path + ".mp4", empty = path + ".empty";
    const std::string cat = "cat '" + path + "' > '" + copy + "'";
    const std::string cat_empty = "cat '" + empty + "' > '" + copy + "'";
    if (std::system(("cat '" + path + "' > /dev/null").c_str()) != 0) return;  // warm the cache
    { std::ofstream make_empty(empty); }
    long handle = ZOLP_OpenFile(path.c_str(), nullptr, nullptr);
    if (handle == 0) {
        std::printf("export_bench: cannot open %s\n", path.c_str());
        return;
    }
    int rc = 0;
    double t_cat = 1e9, t_start = 1e9, t_export = 1e9;
    for (int i = 0; i < kRounds; ++i) {
        t_cat = std::min(t_cat, shell_s(copy, cat));
        t_start = std::min(t_start, shell_s(copy, cat_empty));
        t_export = std::min(t_export, fresh_run(mp4, [&] {
                                rc = ZOLP_ExportMp4(handle, mp4.c_str(), 0, 0, nullptr, nullptr);
                            }));
    }
    ZOLP_CloseFile(handle);
    t_cat = std::max(1e-6, t_cat - t_start);
    const double in_mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    const double out_mb =
        rc == 1 ? static_cast<double>(std::filesystem::file_size(mp4)) / 1e6 : 0.0;
    std::printf("%s: %.0f MB in, %.0f MB out (export %s)\n", what, in_mb, out_mb,
                rc == 1 ? "written" : "FAILED");
    std::printf("  cat FILE > COPY: %.3f s   ZOLP_ExportMp4: %.3f s\n", t_cat, t_export);
    std::printf("  speed of the export against cat: %.2f%s\n", t_cat / t_export,
                sound ? "" : " (target >= 0.8)");
    if (sound && rc == 1) {
        const double t_aac = ffmpeg_aac_s(mp4, std::filesystem::path(path).parent_path());
        if (t_aac < 0)
            std::printf("  ffmpeg -c:a aac of the same sound: not installed\n");
        else
            std::printf(
                "  ffmpeg -c:a aac of the same sound: %.3f s; export / that: %.2f "
                "(target <= 1.0)\n",
                t_aac, t_export / std::max(t_aac, 1e-6));
    }
    for (const std::string& f : {copy, mp4, empty}) std::filesystem::remove(f);
}

}  // namespace

int main(int argc, char** argv) {
    long size_mb = argc > 1 ? std::atol(argv[1]) : 1024;
    if (size_mb <= 0) size_mb = 1024;
    const char* env = std::getenv("ZOLP_BENCH_DIR");
    const std::string dir = env != nullptr && *env != '\0'
                                ? std::string(env)
                                : (std::filesystem::temp_directory_path() / "zolp-bench").string();
    std::filesystem::create_directories(dir);
    const std::string silent = fixture(dir, size_mb, false);
    if (!silent.empty()) measure(silent, "D1 H.264 recording, no sound", false);
    const std::string voiced = fixture(dir, std::max(size_mb / 10, 1L), true);
    if (!voiced.empty()) measure(voiced, "D1 H.264 recording with voice sound", true);
    if (std::getenv("ZOLP_BENCH_KEEP") == nullptr) {
        if (!silent.empty()) std::filesystem::remove(silent);
        if (!voiced.empty()) std::filesystem::remove(voiced);
    }
    return 0;
}
