// Exports of damaged files through the public header: whatever a file's stamps and parameter
// sets say, an export ends soon, its memory stays flat and its output stays within the
// footage it has. Fixtures are the writer's files with chosen bytes patched afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/ffmpeg_cli.h"
#include "support/temp_dir.h"
#include "support/trace_child.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

namespace zw = zolp::writer;
using zolp_test::TempDir;

// Offset of the block clock time in a block frame header.
constexpr int64_t kFrameTimeField = 28;

void patch_u32(const std::string& path, int64_t at, uint32_t value) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    const unsigned char le[4] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    EXPECT_EQ(::pwrite(fd, le, sizeof(le), at), static_cast<ssize_t>(sizeof(le)));
    ::close(fd);
}

// Peak resident memory of this process so far, in KiB.
long peak_rss_kib() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Where a stream ("v:0", "a:0") ends, in seconds from the file's start; -1 without the stream.
double stream_end(const std::string& mp4, const char* stream) {
    const std::string text = zolp_test::command_output(
        std::string("ffprobe -v error -select_streams ") + stream +
        " -show_entries stream=start_time,duration -of csv=p=0 '" + mp4 + "'");
    double start = 0, length = 0;
    if (std::sscanf(text.c_str(), "%lf,%lf", &start, &length) != 2) return -1.0;
    return start + length;
}

struct Handle {
    long value = 0;
    ~Handle() {
        if (value != 0) ZOLP_CloseFile(value);
    }
};

struct StampCase {
    const char* name;
    // The block clock time given to the frames patched, from the file's start time.
    int64_t shift_s;
    bool absolute;    // `shift_s` is the stored value itself
    bool pictures;    // the pictures after the first are patched too
    bool sound_kept;  // the sound lies in the range and gets a stream
    double video_s;   // the length of the video exported
};

class ExportSoundStamps : public ::testing::TestWithParam<StampCase> {};

// Voice frames whose stamps lie far from their pictures: the sound is placed by the pictures,
// no gap of silence is written beyond them, and the export's memory does not grow with the gap.
TEST_P(ExportSoundStamps, SoundStaysWithinThePictures) {
    if (!zolp_test::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
    const StampCase& c = GetParam();
    TempDir dir;
    const std::string src = dir.file("voice_stamps_jump.tmm"), mp4 = dir.file("out.mp4");
    zw::BlockSpec spec;
    spec.media.frame_count = 50;  // 2 s
    zw::BlockInfo info;
    ASSERT_TRUE(zw::write_block_file(src, spec, &info));
    int patched = 0, pictures = 0;
    for (const zw::BlockFrameRecord& f : info.frames) {
        const bool picture = f.type != zolp::block::kFrameTypeAudio;
        if (picture && (!c.pictures || pictures++ == 0)) continue;
        const uint32_t t = c.absolute ? static_cast<uint32_t>(c.shift_s)
                                      : static_cast<uint32_t>(spec.start_time + c.shift_s);
        patch_u32(src, f.offset + kFrameTimeField, t);
        ++patched;
    }
    ASSERT_GT(patched, 0);
    Handle h;
    ASSERT_EQ(ZOLP_OpenBlockFile(src.c_str(), h.value, 0, nullptr, nullptr), 1);
    const long rss_before = peak_rss_kib();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string trace = zolp_test::trace_of(
        [&] { EXPECT_EQ(ZOLP_ExportMp4(h.value, mp4.c_str(), 0, 0, nullptr, nullptr), 1); });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long grown_mib = (peak_rss_kib() - rss_before) / 1024;
    EXPECT_LT(grown_mib, 100) << "peak memory grew by " << grown_mib << " MiB";
    EXPECT_LT(seconds, 30.0);
    const double video = stream_end(mp4, "v:0"), sound = stream_end(mp4, "a:0");
    EXPECT_NEAR(video, c.video_s, 0.05);
    if (c.sound_kept) {
        // The sound ends with the pictures, and the trace says why it was moved.
        EXPECT_NEAR(sound, video, 0.1);
        EXPECT_NE(trace.find("export: "), std::string::npos) << trace;
    } else {
        EXPECT_EQ(sound, -1.0) << "a sound stream of sound before the range";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ExportSoundStamps,
    ::testing::Values(StampCase{"seven_hours_ahead", 24960, false, false, true, 2.0},
                      StampCase{"a_day_behind", -86400, false, false, false, 2.0},
                      StampCase{"pictures_too_an_hour_ahead", 3600, false, true, true, 3602.0},
                      // Block clock 0 is the UTC second 2^32 - 28800: 136 years ahead.
                      StampCase{"block_clock_zero", 0, true, false, true, 2.0}),
    [](const ::testing::TestParamInfo<StampCase>& info) { return info.param.name; });

// The bytes of the first parameter-set NAL unit of `type` in an Annex B access unit: from just
// after its two-byte (H.265) or one-byte (H.264) header to the next start code.
struct NalSpan {
    int64_t at = -1;
    int64_t size = 0;
};
NalSpan nal_payload(const std::vector<uint8_t>& file, int64_t from, int64_t len, bool h265,
                    int type) {
    const int head = h265 ? 2 : 1;
    for (int64_t i = from; i + 3 + head < from + len; ++i) {
        if (file[i] != 0 || file[i + 1] != 0 || file[i + 2] != 1) continue;
        const int t = h265 ? (file[i + 3] >> 1) & 0x3f : file[i + 3] & 0x1f;
        if (t != type) continue;
        NalSpan span{i + 3 + head, 0};
        int64_t end = span.at;
        while (end + 3 <= from + len && !(file[end] == 0 && file[end + 1] == 0 &&
                                          (file[end + 2] == 1 || file[end + 2] == 0)))
            ++end;
        span.size = end - span.at;
        return span;
    }
    return {};
}

struct ParameterCase {
    const char* name;
    zw::VideoCodec codec;
    int nal_type;  // the parameter set damaged
    int from;      // first byte of its payload overwritten
    unsigned char fill;
};

class ExportParameterSets : public ::testing::TestWithParam<ParameterCase> {};

// A key frame whose parameter sets do not decode is refused before anything is muxed, soon and
// with the reason in the trace.
TEST_P(ExportParameterSets, DamagedSetsAreRefusedWithTheReason) {
    const ParameterCase& c = GetParam();
    if (zw::encoder_name(c.codec).empty()) GTEST_SKIP() << "no encoder";
    TempDir dir;
    const std::string src = dir.file("sps_damaged.tmm"), mp4 = dir.file("out.mp4");
    zw::BlockSpec spec;
    spec.media.codec = c.codec;
    spec.media.frame_count = 25;
    spec.media.gop = 100;  // one key frame: its parameter sets are the only ones
    zw::BlockInfo info;
    ASSERT_TRUE(zw::write_block_file(src, spec, &info));
    const std::vector<uint8_t> file = zolp_test::read_all(src);
    auto key_it = std::find_if(info.frames.begin(), info.frames.end(),
                               [](const auto& f) { return f.type == zolp::block::kFrameTypeKey; });
    ASSERT_NE(key_it, info.frames.end());
    const zw::BlockFrameRecord& key = *key_it;
    const NalSpan span = nal_payload(file, key.offset + zolp::block::kFrameHeaderSize, key.data_len,
                                     c.codec == zw::VideoCodec::kH265, c.nal_type);
    ASSERT_GT(span.size, c.from) << "no parameter set of that type";
    {
        const int fd = ::open(src.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::vector<unsigned char> fill(static_cast<size_t>(span.size - c.from), c.fill);
        ASSERT_EQ(::pwrite(fd, fill.data(), fill.size(), span.at + c.from),
                  static_cast<ssize_t>(fill.size()));
        ::close(fd);
    }
    Handle h;
    ASSERT_EQ(ZOLP_OpenBlockFile(src.c_str(), h.value, 0, nullptr, nullptr), 1);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string trace = zolp_test::trace_of(
        [&] { EXPECT_EQ(ZOLP_ExportMp4(h.value, mp4.c_str(), 0, 0, nullptr, nullptr), 0); });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(seconds, 10.0);
    EXPECT_NE(trace.find("parameter sets"), std::string::npos) << trace;
    EXPECT_NE(::access(mp4.c_str(), F_OK), 0) << "a file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ExportParameterSets,
    ::testing::Values(ParameterCase{"h265_sps", zw::VideoCodec::kH265, 33, 12, 0x04},
                      ParameterCase{"h265_sps_ones", zw::VideoCodec::kH265, 33, 1, 0xff},
                      ParameterCase{"h265_vps", zw::VideoCodec::kH265, 32, 1, 0x04},
                      ParameterCase{"h264_sps", zw::VideoCodec::kH264, 7, 3, 0x04}),
    [](const ::testing::TestParamInfo<ParameterCase>& info) { return info.param.name; });

struct TrackCase {
    const char* name;
    int format;
};

class ExportTrackRanges : public ::testing::TestWithParam<TrackCase> {};

// Track records whose coordinates are no position (above 90 degrees of latitude or 180 of
// longitude; the largest stored value reads as 71,582 degrees) are left out of every format and
// counted once in the trace.
TEST_P(ExportTrackRanges, PositionsOutOfRangeAreLeftOut) {
    const TrackCase& c = GetParam();
    TempDir dir;
    const std::string src = dir.file("track_out_of_range.tmm"), out = dir.file("track.out");
    zw::BlockSpec spec;
    spec.media.frame_count = 25 * 6;  // six key frames, six records
    spec.media.audio = zw::AudioKind::kNone;
    spec.position_track = true;
    zw::BlockInfo info;
    ASSERT_TRUE(zw::write_block_file(src, spec, &info));
    ASSERT_EQ(info.track.size(), 6u);
    const int64_t records = zolp::block::kPositionTrackOffset + zolp::block::kIndexHeaderSize;
    auto record = [&](int i) {
        return records + static_cast<int64_t>(i) * zolp::block::kBusInfoSize;
    };
    patch_u32(src, record(1), 0xffffffffu);            // latitude 71,582 degrees
    patch_u32(src, record(2) + 4, 180u * 60000u + 1);  // longitude just past 180
    patch_u32(src, record(3), 90u * 60000u + 1);       // latitude just past 90
    patch_u32(src, record(4), 90u * 60000u);           // the pole itself is a position
    Handle h;
    ASSERT_EQ(ZOLP_OpenBlockFile(src.c_str(), h.value, 0, nullptr, nullptr), 1);
    int skipped = -1;
    const std::string trace = zolp_test::trace_of(
        [&] { EXPECT_EQ(ZOLP_ExportTrack(h.value, out.c_str(), c.format, &skipped), 3); });
    EXPECT_EQ(skipped, 3);
    size_t lines = 0;
    for (size_t at = trace.find("export: 3 position records left out"); at != std::string::npos;
         at = trace.find("export: 3 position records left out", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << trace;
    const std::vector<uint8_t> bytes = zolp_test::read_all(out);
    const std::string text(bytes.begin(), bytes.end());
    for (const char* bad : {"71582.", "180.0000166", "90.0000166"})
        EXPECT_EQ(text.find(bad), std::string::npos) << bad << " in\n" << text;
    if (c.format != ZOLP_TRACK_SVG) {
        EXPECT_NE(text.find("90.000000000"), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ExportTrackRanges,
    ::testing::Values(TrackCase{"gpx", ZOLP_TRACK_GPX}, TrackCase{"kml", ZOLP_TRACK_KML},
                      TrackCase{"geojson", ZOLP_TRACK_GEOJSON}, TrackCase{"csv", ZOLP_TRACK_CSV},
                      TrackCase{"svg", ZOLP_TRACK_SVG}),
    [](const ::testing::TestParamInfo<TrackCase>& info) { return info.param.name; });

// Offsets in the block file head (the end of the frame data, the index offset) and in a block
// frame header (the data length).
constexpr int64_t kFrameDataEndField = 22;
constexpr int64_t kIndexOffsetField = 26;
constexpr int64_t kDataLenField = 16;

// What a recorder leaves behind when it stops early: the frames, then the unwritten stretch up
// to the position track (a hole of zeros), with no end of the frame data in the head, and here
// an index whose damaged offset and end number reach into that hole. Opening and exporting read
// only what was written: memory stays flat, the work ends soon, and the MP4 holds the pictures
// the file has and no more.
TEST(ExportSparse, HoleBeforeTheTrackIsNeitherPicturesNorIndex) {
    TempDir dir;
    const std::string src = dir.file("block_frames_then_hole_then_track.tmm");
    const std::string mp4 = dir.file("out.mp4"), gpx = dir.file("out.gpx");
    zw::BlockSpec spec;
    spec.media.frame_count = 100;  // 4 s, four key frames and four track records
    spec.position_track = true;
    zw::BlockInfo info;
    ASSERT_TRUE(zw::write_block_file(src, spec, &info));
    ASSERT_GT(info.file_size, static_cast<int64_t>(zolp::block::kPositionTrackOffset));
    const zw::BlockFrameRecord& last = info.frames.back();
    const int64_t frames_end = last.offset + zolp::block::kFrameHeaderSize + last.data_len;
    patch_u32(src, kFrameDataEndField, 0);
    // An index header just past the frames announcing 2^32 - 1 entries.
    patch_u32(src, kIndexOffsetField, static_cast<uint32_t>(frames_end));
    patch_u32(src, frames_end + 4, 0xffffffffu);  // end number; count and start stay 0

    const long rss_before = peak_rss_kib();
    const auto t0 = std::chrono::steady_clock::now();
    Handle h;
    ASSERT_EQ(ZOLP_OpenBlockFile(src.c_str(), h.value, 0, nullptr, nullptr), 1);
    const std::string trace = zolp_test::trace_of([&] {
        EXPECT_EQ(ZOLP_ExportMp4(h.value, mp4.c_str(), 0, 0, nullptr, nullptr), 1);
        int skipped = -1;
        ZOLP_ExportTrack(h.value, gpx.c_str(), ZOLP_TRACK_GPX, &skipped);
    });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long grown_mib = (peak_rss_kib() - rss_before) / 1024;
    EXPECT_LT(grown_mib, 100) << "peak memory grew by " << grown_mib << " MiB";
    EXPECT_LT(seconds, 20.0);
    EXPECT_EQ(trace.find("not written"), std::string::npos) << trace;
    // The MP4 holds only the real pictures: about as many bytes as the frames, and (where the
    // reference tool is there) exactly their number.
    const std::vector<uint8_t> bytes = zolp_test::read_all(mp4);
    EXPECT_GT(bytes.size(), 0u);
    EXPECT_LT(static_cast<int64_t>(bytes.size()), 2 * frames_end);
    if (zolp_test::have_tool("ffprobe")) {
        EXPECT_EQ(zolp_test::ffprobe_video(mp4, "nb_read_frames"),
                  std::to_string(info.video_frames));
    }
}

// A frame whose data is longer than a player's frame buffer ends playing; it ends the export
// at the same place, rather than being written as a picture.
TEST(ExportSparse, FrameLongerThanThePlayersBufferEndsTheExport) {
    if (!zolp_test::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
    TempDir dir;
    const std::string src = dir.file("block_frame_longer_than_buffer.tmm");
    const std::string mp4 = dir.file("out.mp4");
    zw::BlockSpec spec;
    spec.media.frame_count = 50;
    spec.media.audio = zw::AudioKind::kNone;
    spec.position_track = true;
    zw::BlockInfo info;
    ASSERT_TRUE(zw::write_block_file(src, spec, &info));
    ASSERT_EQ(info.frames.size(), 50u);
    // The frames run on to the track, so the long frame's data lies within the file's frames.
    patch_u32(src, kFrameDataEndField, 0);
    const int damaged = 30;
    patch_u32(src, info.frames[damaged].offset + kDataLenField, 600000);
    Handle h;
    ASSERT_EQ(ZOLP_OpenBlockFile(src.c_str(), h.value, 0, nullptr, nullptr), 1);
    const std::string trace = zolp_test::trace_of(
        [&] { EXPECT_EQ(ZOLP_ExportMp4(h.value, mp4.c_str(), 0, 0, nullptr, nullptr), 1); });
    EXPECT_NE(trace.find("export: damaged block frame at " +
                         std::to_string(info.frames[damaged].offset) + " ends the file"),
              std::string::npos)
        << trace;
    EXPECT_EQ(zolp_test::ffprobe_video(mp4, "nb_read_frames"), std::to_string(damaged));
}

}  // namespace

int main(int argc, char** argv) {
    return zolp_test::run_tests_with_trace_file(argc, argv);
}
