// Makes the large inputs of the index benchmarks with the writer and reports how long that
// took: a recording of about 1 GB (CIF, many small records; a few GOPs are encoded once and
// repeated) and a block file of about 150 MB with its position track.
//
//   make_index_fixtures [OUTPUT_DIR] [RECORDING_MB]
//
// OUTPUT_DIR defaults to $ZOLP_BENCH_DIR or a "zolp-bench" folder in the temporary directory.
// Files that already exist with the expected size are kept.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "writer/zolp_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::string dir;
    if (argc > 1)
        dir = argv[1];
    else if (const char* env = std::getenv("ZOLP_BENCH_DIR"))
        dir = env;
    else
        dir = (fs::temp_directory_path() / "zolp-bench").string();
    double target_mb = argc > 2 ? std::atof(argv[2]) : 1024.0;
    if (target_mb <= 0) target_mb = 1024.0;
    std::error_code ec;
    fs::create_directories(dir, ec);

    using namespace zolp::writer;
    // Recording: 25 fps CIF, GOP 25, voice audio at 20 ms; about 1.35 KB of records per video
    // frame with this content, so the frame count follows from the size wanted.
    const std::string rec_path = (fs::path(dir) / "index_bench_1gb.tmm").string();
    RecordingSpec rs;
    rs.media.frame_count = static_cast<int>(target_mb * 1024 * 1024 / 1350.0);
    rs.media.gop = 25;
    rs.media.reuse_frames = 100;
    RecordingInfo rinfo;
    std::string error;
    auto t0 = Clock::now();
    if (!write_recording(rec_path, rs, &rinfo, &error)) {
        std::printf("make_index_fixtures: recording not written: %s\n", error.c_str());
        return 0;
    }
    double rec_s = seconds_since(t0);
    std::printf(
        "recording  %s\n  %.1f MB, %zu records (%d video, %d audio), %zu index points, "
        "written in %.2f s (%.0f MB/s)\n",
        rec_path.c_str(), rinfo.file_size / 1048576.0, rinfo.records.size(), rinfo.video_frames,
        rinfo.audio_frames, rinfo.key_offsets.size(), rec_s,
        rinfo.file_size / 1048576.0 / (rec_s > 0 ? rec_s : 1));

    // Block file: one hour of CIF at 25 fps with its track.
    const std::string block_path = (fs::path(dir) / "index_bench_block.tmm").string();
    BlockSpec bs;
    bs.media.frame_count = 25 * 3600;
    bs.media.gop = 25;
    bs.media.reuse_frames = 100;
    bs.position_track = true;
    BlockInfo binfo;
    t0 = Clock::now();
    if (!write_block_file(block_path, bs, &binfo, &error)) {
        std::printf("make_index_fixtures: block file not written: %s\n", error.c_str());
        return 0;
    }
    double block_s = seconds_since(t0);
    std::printf(
        "block file %s\n  %.1f MB of frames, %zu frames, %zu index entries, %zu track "
        "records, written in %.2f s\n",
        block_path.c_str(), binfo.header.dwFrameDataEnd / 1048576.0, binfo.frames.size(),
        binfo.entries.size(), binfo.track.size(), block_s);
    return 0;
}
