// MP4 export of a large recording against copying it with `cat`: both read the whole file and
// write about as much again, so the ratio shows what the export costs beyond the reading and
// writing (it never decodes a picture; its sound is decoded and encoded to AAC).
//
//   export_bench [SIZE_MB]   (default 1024)
//
// Writes a D1 recording of about SIZE_MB megabytes without sound (in $ZOLP_BENCH_DIR), warms the
// page cache, then times `cat FILE > COPY` and ZOLP_ExportMp4 to a file beside it (each the best
// of two; the export's time includes loading FFmpeg), and the same for a recording with voice
// sound of a tenth of the size. Prints figures; never fails.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

void measure(const std::string& path, const char* what) {
    const std::string copy = path + ".copy", mp4 = path + ".mp4";
    const std::string cat = "cat '" + path + "' > '" + copy + "'";
    if (std::system(("cat '" + path + "' > /dev/null").c_str()) != 0) return;  // warm the cache
    const double t_cat = best_of(2, [&] { (void)std::system(cat.c_str()); });
    long handle = ZOLP_OpenFile(path.c_str(), nullptr, nullptr);
    if (handle == 0) {
        std::printf("export_bench: cannot open %s\n", path.c_str());
        return;
    }
    int rc = 0;
    const double t_export =
        best_of(2, [&] { rc = ZOLP_ExportMp4(handle, mp4.c_str(), 0, 0, nullptr, nullptr); });
    ZOLP_CloseFile(handle);
    const double in_mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    const double out_mb =
        rc == 1 ? static_cast<double>(std::filesystem::file_size(mp4)) / 1e6 : 0.0;
    std::printf("%s: %.0f MB in, %.0f MB out (export %s)\n", what, in_mb, out_mb,
                rc == 1 ? "written" : "FAILED");
    std::printf("  cat FILE > COPY: %.3f s   ZOLP_ExportMp4: %.3f s\n", t_cat, t_export);
    std::printf("  speed of the export against cat: %.2f (target >= 0.8)\n", t_cat / t_export);
    std::filesystem::remove(copy);
    std::filesystem::remove(mp4);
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
    if (!silent.empty()) measure(silent, "D1 H.264 recording, no sound");
    const std::string voiced = fixture(dir, std::max(size_mb / 10, 1L), true);
    if (!voiced.empty()) measure(voiced, "D1 H.264 recording with voice sound");
    if (std::getenv("ZOLP_BENCH_KEEP") == nullptr) {
        if (!silent.empty()) std::filesystem::remove(silent);
        if (!voiced.empty()) std::filesystem::remove(voiced);
    }
    return 0;
}
