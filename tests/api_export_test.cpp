// The MP4 export extension through the public header, read back with the ffprobe and ffmpeg
// tools: streams and tags, frame counts and durations, time stamps, the pictures themselves
// against a decode of the source's own access units, arrays with a gap, cancelling, errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/array_desc.h"
#include "support/ffmpeg_cli.h"
#include "support/temp_dir.h"
#include "support/trace_child.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

namespace zw = zolp::writer;
using zolp_test::TempDir;

// Seconds since 1970. The range tests count from it: they ask for kStart + 2 and expect the
// picture with index 50, so the writer's default start time has to agree with this value.
constexpr uint32_t kStart = 1700000000u;

std::string run(const std::string& cmd) {
    return zolp_test::command_output(cmd);
}

// Reads one number from each line of a tool's output. Empty lines and "N/A" are dropped, so a
// value the tool does not know makes the result shorter instead of adding a zero; check the size
// before indexing.
std::vector<double> numbers(const std::string& text) {
    std::vector<double> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line != "N/A") out.push_back(std::atof(line.c_str()));
    return out;
}

// Presentation times of one stream's packets ("v:0" or "a:0"), in file order.
std::vector<double> packet_times(const std::string& mp4, const char* stream) {
    return numbers(run(std::string("ffprobe -v error -select_streams ") + stream +
                       " -show_entries packet=pts_time -of csv=p=0 '" + mp4 + "'"));
}

// Returns the asked entries of one stream as a single comma-separated line, with the line ends at
// its tail cut off so that it compares directly with a literal. A stream that does not exist gives
// an empty string, which the silent case below relies on.
std::string stream_line(const std::string& mp4, const char* stream, const char* entries) {
    std::string s = run(std::string("ffprobe -v error -select_streams ") + stream +
                        " -show_entries stream=" + entries + " -of csv=p=0 '" + mp4 + "'");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// One checksum per decoded picture, in order: the file's pictures as the reference decodes them.
std::vector<std::string> picture_sums(const std::string& input, const std::string& format = "") {
    // The format option stands before -i, so it applies to the input: a raw stream is given its
    // demuxer by name, while an MP4 is left to ffmpeg's own detection. The framemd5 output decodes
    // the video and prints one line per picture.
    std::string text = run("ffmpeg -nostdin -v error " + format + " -i '" + input +
                           "' -map 0:v:0 -f framemd5 - 2>/dev/null");
    std::vector<std::string> sums;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The lines starting with '#' are the header of the framemd5 output, not pictures.
        if (line.empty() || line[0] == '#') continue;
        // The checksum is the last field. Dropping the time stamps and sizes before it lets a raw
        // stream without container times compare equal to an MP4 with the same pictures.
        sums.push_back(line.substr(line.rfind(',') + 1));
    }
    return sums;
}

// The source's own access units, back to back, as a raw stream the reference decodes.
std::string source_stream(const TempDir& dir, const std::string& name,
                          const std::vector<std::vector<unsigned char>>& units) {
    const std::string path = dir.file(name);
    // The stream is closed, and so flushed, when the function returns; ffmpeg can then read the
    // complete file by the returned path.
    std::ofstream out(path, std::ios::binary);
    for (const auto& u : units) out.write(reinterpret_cast<const char*>(u.data()), u.size());
    return path;
}

// Nothing is checked against the end of the file: offset and length must lie inside it, as those
// noted by the writer do.
std::vector<unsigned char> bytes_at(const std::vector<uint8_t>& file, int64_t at, size_t len) {
    return std::vector<unsigned char>(file.begin() + at, file.begin() + at + len);
}

std::vector<std::vector<unsigned char>> recording_units(const std::string& path,
                                                        const zw::RecordingInfo& info) {
    const std::vector<uint8_t> file = zolp_test::read_all(path);
    std::vector<std::vector<unsigned char>> units;
    // A record is a 4-byte size field, two frame headers and the payload, and nSize counts the
    // headers but not the size field itself. With 56-byte headers an nSize of 1112 means 1000
    // payload bytes starting at offset + 116. Sound and records marked as not valid are passed
    // over, so one unit stands for one picture.
    for (const zw::RecordInfo& r : info.records)
        if (r.valid && r.stream_kind == zolp::rec::kStreamVideo)
            units.push_back(bytes_at(file, r.offset + 4 + 2 * zolp::rec::kFrameHeadSize,
                                     r.nSize - 2 * zolp::rec::kFrameHeadSize));
    return units;
}

std::vector<std::vector<unsigned char>> block_units(const std::string& path,
                                                    const zw::BlockInfo& info) {
    const std::vector<uint8_t> file = zolp_test::read_all(path);
    std::vector<std::vector<unsigned char>> units;
    // Here data_len counts the payload alone, so just the offset has to step over the frame
    // header. The frame types below kFrameTypeAudio are the pictures.
    for (const zw::BlockFrameRecord& f : info.frames)
        if (f.valid && f.type < zolp::block::kFrameTypeAudio)
            units.push_back(bytes_at(file, f.offset + zolp::block::kFrameHeaderSize, f.data_len));
    return units;
}

// Closes the handle when the test leaves its scope, also through a failed ASSERT. The tests
// declare it after the TempDir and the array description, so it is destroyed first, while the
// files and tables still exist. Zero means nothing was opened.
struct Handle {
    long value = 0;
    ~Handle() {
        if (value != 0) ZOLP_CloseFile(value);
    }
};

using zolp_test::ArrayDesc;

bool tools_present() {
    return zolp_test::have_tool("ffprobe") && zolp_test::have_ffmpeg();
}

// Strictly rising: two equal times fail, and so does an empty list, so a file without packets
// cannot pass.
bool rising(const std::vector<double>& t) {
    for (size_t i = 1; i < t.size(); ++i)
        if (!(t[i] > t[i - 1])) return false;
    return !t.empty();
}

// No trace line of the export says it failed or met damage.
void expect_clean_trace(const std::string& trace) {
    EXPECT_EQ(trace.find("export:"), std::string::npos) << trace;
}

struct KindCase {
    const char* name;
    bool block;
    zw::VideoCodec codec;
    zw::AudioKind audio;
    // Read for block files only; the recording cases set it without effect.
    bool coding_mark;
    const char* codec_name;
    const char* tag;
};

class ExportKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(ExportKinds, WholeFileReadsBackFrameForFrame) {
    if (!tools_present()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    const KindCase& c = GetParam();
    // An empty name means that no encoder for this codec is at hand, so the source file could not
    // be written.
    if (zw::encoder_name(c.codec).empty()) GTEST_SKIP() << "no encoder";
    TempDir dir;
    const std::string src = dir.file("drive.tmm"), mp4 = dir.file("drive.mp4");
    std::vector<std::vector<unsigned char>> units;
    zw::MediaSpec media;
    media.frame_count = 60;  // 2.4 s at 25 fps
    media.codec = c.codec;
    media.audio = c.audio;
    Handle h;
    if (c.block) {
        zw::BlockSpec spec;
        spec.media = media;
        spec.coding_mark = c.coding_mark;
        zw::BlockInfo info;
        // The writer reports where it put each frame. The expected pictures are cut from the
        // source by these offsets and not read through the library under test.
        ASSERT_TRUE(zw::write_block_file(src, spec, &info));
        units = block_units(src, info);
        ASSERT_EQ(ZOLP_OpenBlockFile(src.c_str(), h.value, 0, nullptr, nullptr), 1);
    } else {
        zw::RecordingSpec spec;
        spec.media = media;
        zw::RecordingInfo info;
        ASSERT_TRUE(zw::write_recording(src, spec, &info));
        units = recording_units(src, info);
        ASSERT_EQ(ZOLP_OpenFile(src.c_str(), h.value, nullptr, nullptr), 1);
    }
    std::vector<int> seen;
    // A progress callback: returning 1 lets the export go on. It captures nothing, so it converts
    // to a plain function pointer, and the list travels through the user pointer.
    auto note = [](int percent, void* user) {
        static_cast<std::vector<int>*>(user)->push_back(percent);
        return 1;
    };
    const std::string trace = zolp_test::trace_of(
        [&] { EXPECT_EQ(ZOLP_ExportMp4(h.value, mp4.c_str(), 0, 0, note, &seen), 1); });
    expect_clean_trace(trace);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    // Progress has to rise with every call: a percentage reported twice fails just as one that
    // falls.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);

    EXPECT_EQ(stream_line(mp4, "v:0", "codec_name,codec_tag_string"),
              std::string(c.codec_name) + "," + c.tag);
    const bool sound = c.audio != zw::AudioKind::kNone;
    // A source without sound must give a file with no audio stream at all, not an empty one; the
    // line is then "".
    EXPECT_EQ(stream_line(mp4, "a:0", "codec_name"), sound ? "aac" : "");
    const std::vector<double> pts = packet_times(mp4, "v:0");
    // Stops the test here if packets are missing or doubled; 60 pictures went in, and remuxing
    // must neither drop nor add any.
    ASSERT_EQ(pts.size(), 60u);
    EXPECT_TRUE(rising(pts));
    const std::vector<double> duration = numbers(stream_line(mp4, "v:0", "duration"));
    ASSERT_EQ(duration.size(), 1u);
    // 60 pictures at 25 a second last 2.4 s; the tolerance is one picture of 40 ms.
    EXPECT_NEAR(duration[0], 2.4, 0.04);
    // Remuxed, not re-encoded: every picture is the one the source's access units give.
    const std::vector<std::string> want =
        picture_sums(source_stream(dir, "units.es", units),
                     c.codec == zw::VideoCodec::kH265 ? "-f hevc" : "-f h264");
    const std::vector<std::string> got = picture_sums(mp4);
    // The count comes first because two failed decodes would give two empty lists, which compare
    // equal.
    ASSERT_EQ(want.size(), 60u);
    EXPECT_EQ(got, want);
    if (sound) {
        // The tolerance is wider than for the pictures: AAC is stored in frames of many samples,
        // so the sound need not end exactly with the last picture.
        EXPECT_NEAR(numbers(stream_line(mp4, "a:0", "duration"))[0], 2.4, 0.1);
    }
}

// The name field becomes the end of the test's name, so each must be unique and hold only letters,
// digits and underscores, or googletest refuses the suite.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ExportKinds,
    ::testing::Values(KindCase{"recording_voice", false, zw::VideoCodec::kH264,
                               zw::AudioKind::kVoice, true, "h264", "avc1"},
                      KindCase{"recording_pcm540", false, zw::VideoCodec::kH264,
                               zw::AudioKind::kPcm540, true, "h264", "avc1"},
                      KindCase{"block_h264_silent", true, zw::VideoCodec::kH264,
                               zw::AudioKind::kNone, true, "h264", "avc1"},
                      KindCase{"block_h265_voice", true, zw::VideoCodec::kH265,
                               zw::AudioKind::kVoice, true, "hevc", "hvc1"},
                      KindCase{"block_h265_no_coding_mark", true, zw::VideoCodec::kH265,
                               zw::AudioKind::kVoice, false, "hevc", "hvc1"}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });

TEST(Export, RangeStartsAtItsKeyFrameAndEndsAtItsEnd) {
    if (!tools_present()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    TempDir dir;
    const std::string src = dir.file("drive.tmm"), mp4 = dir.file("cut.mp4");
    zw::BlockSpec spec;
    spec.media.frame_count = 150;  // 6 s, a key frame each second
    zw::BlockInfo info;
    ASSERT_TRUE(zw::write_block_file(src, spec, &info));
    Handle h;
    ASSERT_EQ(ZOLP_OpenBlockFile(src.c_str(), h.value, 0, nullptr, nullptr), 1);
    // At 25 pictures a second, second 2 begins with picture 50 and second 4 with picture 100. The
    // start is a key frame, so the export needs no earlier picture to decode it, and it holds
    // pictures 50 to 99.
    ASSERT_EQ(ZOLP_ExportMp4(h.value, mp4.c_str(), kStart + 2, kStart + 4, nullptr, nullptr), 1);
    EXPECT_EQ(packet_times(mp4, "v:0").size(), 50u);
    EXPECT_NEAR(numbers(stream_line(mp4, "v:0", "duration"))[0], 2.0, 0.04);
    const std::vector<std::string> all =
        picture_sums(source_stream(dir, "units.es", block_units(src, info)), "-f h264");
    const std::vector<std::string> got = picture_sums(mp4);
    // Both sizes are asserted before the indexing below; all[99] and got.front() would otherwise
    // read outside the lists.
    ASSERT_EQ(all.size(), 150u);
    ASSERT_EQ(got.size(), 50u);
    // The first and last pictures pin both ends of the range: a cut shifted by one picture would
    // still count 50 but fail here.
    EXPECT_EQ(got.front(), all[50]);
    EXPECT_EQ(got.back(), all[99]);
}

// The range's end once more, read back through the library itself (the export opened as a media
// file) as well as by the tools: `to` is left out, so a range of one second holds one second of
// pictures, a range of no second holds none and fails, and an end past the file is its end.
TEST(Export, RangeEndIsLeftOut) {
    TempDir dir;
    const std::string src = dir.file("drive.tmm");
    zw::BlockSpec spec;
    spec.media.frame_count = 150;  // 6 s at 25 a second, a key frame each second
    ASSERT_TRUE(zw::write_block_file(src, spec, nullptr));
    Handle h;
    ASSERT_EQ(ZOLP_OpenBlockFile(src.c_str(), h.value, 0, nullptr, nullptr), 1);
    struct Case {
        const char* name;
        uint32_t from, to;
        int result;
        size_t pictures;
        unsigned long seconds;  // the length the media player gives the file
    };
    // The counts follow from 25 pictures a second. In the last case the source ends at second 6,
    // so from second 4 there remain pictures 100 to 149: 50 pictures, 2 seconds.
    const Case cases[] = {
        {"one second", kStart + 2, kStart + 3, 1, 25, 1},
        {"two seconds", kStart + 1, kStart + 3, 1, 50, 2},
        {"no second", kStart + 2, kStart + 2, 0, 0, 0},
        {"past the end", kStart + 4, kStart + 60, 1, 50, 2},
    };
    // Without the tools the test still runs, and only the picture counts are left out.
    const bool tools = tools_present();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case names contain spaces; the ffprobe command puts the path in single quotes, so
        // they stay one argument.
        const std::string out = dir.file(std::string(c.name) + ".nvm");
        ASSERT_EQ(ZOLP_ExportMp4(h.value, out.c_str(), c.from, c.to, nullptr, nullptr), c.result);
        if (c.result != 1) {
            // A refused range must not leave an output file, not even an empty one.
            EXPECT_NE(::access(out.c_str(), F_OK), 0);
            continue;
        }
        if (tools) {
            EXPECT_EQ(packet_times(out, "v:0").size(), c.pictures);
        }
        // This form of the call returns the handle itself, with 0 for failure. It is not held in a
        // Handle, so it is closed by hand at the end of each pass.
        const long media = ZOLP_OpenFile(out.c_str(), nullptr, nullptr);
        ASSERT_NE(media, 0);
        // The exported file's clock starts at zero, so its end time is its length in seconds and
        // not a date.
        EXPECT_EQ(ZOLP_GetEndTime(media), c.seconds);
        ZOLP_CloseFile(media);
    }
    // The skip stands at the end so that the checks above have run already; a failure among them
    // still fails the test.
    if (!tools) GTEST_SKIP() << "ffmpeg/ffprobe not installed: the pictures were not counted";
}

TEST(Export, ArrayWithAMissingMiddleFileKeepsItsGap) {
    if (!tools_present()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    TempDir dir;
    const std::vector<std::string> files = zw::route_file_names(dir.file("drive.tmm"), 3);
    zw::BlockSpec spec;
    spec.media.frame_count = 50;  // 2 s each
    std::vector<zw::BlockInfo> infos;
    ASSERT_TRUE(zw::write_block_route(files, spec, &infos));
    ArrayDesc desc;
    for (const zw::BlockInfo& info : infos) {
        // The array's tables count in UTC while the block file's own clock is shifted by
        // kTimeBaseOffset, so the offset is taken off again.
        const DWORD begin = info.file_info.StartTime() - zolp::block::kTimeBaseOffset;
        // The number of tables added so far is the index of the next file: 0, 1, then 2.
        desc.add(files[desc.tables.size()], begin, begin + 3);
    }
    desc.array.dwBeginTime = desc.tables.front()->dwBeginTime;
    desc.array.dwEndTime = desc.tables.back()->dwEndTime;
    const std::string whole = dir.file("whole.mp4"), gap = dir.file("gap.mp4");
    Handle h;
    ASSERT_EQ(ZOLP_OpenBlockFileArray(&desc.array, h.value, nullptr, nullptr), 1);
    EXPECT_EQ(ZOLP_ExportMp4(h.value, whole.c_str(), 0, 0, nullptr, nullptr), 1);
    const std::vector<double> all = packet_times(whole, "v:0");
    ASSERT_EQ(all.size(), 150u);
    EXPECT_TRUE(rising(all));

    // The file goes while the array is open, and its table stays in the description. The same
    // handle then exports again, so the two results differ only by the missing file.
    ASSERT_EQ(::unlink(files[1].c_str()), 0);
    EXPECT_EQ(ZOLP_ExportMp4(h.value, gap.c_str(), 0, 0, nullptr, nullptr), 1);
    const std::vector<double> pts = packet_times(gap, "v:0");
    // 50 pictures from the first file and 50 from the third.
    ASSERT_EQ(pts.size(), 100u);
    EXPECT_TRUE(rising(pts));
    // The third file keeps its place on the clock: the same times as in the whole export.
    EXPECT_NEAR(pts[50] - pts[49], all[100] - all[49], 0.001);
    // If the third file had closed up to the first, this step would be a single picture, about
    // 0.04 s.
    EXPECT_GT(pts[50] - pts[49], 2.0);
    const std::vector<double> sound = packet_times(gap, "a:0");
    ASSERT_FALSE(sound.empty());
    // The sound must span the gap as well: leaving it out would make the audio about 2 s shorter
    // than the video, and the third file's sound would play too early.
    EXPECT_NEAR(numbers(stream_line(gap, "a:0", "duration"))[0],
                numbers(stream_line(gap, "v:0", "duration"))[0], 0.1);
}

// The walk plays a table whose span is empty or reversed (its file says where its pictures
// lie); the export reads it too.
TEST(Export, ArrayReadsTheFilesOfTablesWithoutASpan) {
    if (!tools_present()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    struct Case {
        const char* what;
        int begin, end;  // the middle table's span, from its file's start
    } cases[] = {{"empty span", 0, 0}, {"reversed span", 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::vector<std::string> files = zw::route_file_names(dir.file("drive.tmm"), 3);
        zw::BlockSpec spec;
        spec.media.frame_count = 50;  // 2 s each
        std::vector<zw::BlockInfo> infos;
        ASSERT_TRUE(zw::write_block_route(files, spec, &infos));
        ArrayDesc desc;
        for (const zw::BlockInfo& info : infos) {
            const DWORD begin = info.file_info.StartTime() - zolp::block::kTimeBaseOffset;
            // With one table in place the next is the middle one, and it alone gets the odd span.
            // The reversed case adds it as begin + 3 to begin; its neighbours keep their normal
            // three seconds.
            if (desc.tables.size() == 1)
                desc.add(files[1], begin + c.begin, begin + c.end);
            else
                desc.add(files[desc.tables.size()], begin, begin + 3);
        }
        desc.array.dwBeginTime = desc.tables.front()->dwBeginTime;
        desc.array.dwEndTime = desc.tables.back()->dwEndTime;
        const std::string mp4 = dir.file("whole.mp4");
        Handle h;
        ASSERT_EQ(ZOLP_OpenBlockFileArray(&desc.array, h.value, nullptr, nullptr), 1);
        EXPECT_EQ(ZOLP_ExportMp4(h.value, mp4.c_str(), 0, 0, nullptr, nullptr), 1);
        const std::vector<double> all = packet_times(mp4, "v:0");
        // All three files with 50 pictures each; 100 would mean that the middle table had been
        // skipped.
        EXPECT_EQ(all.size(), 150u);
        EXPECT_TRUE(rising(all));
    }
}

TEST(Export, CancelHalfWayLeavesNothingBehind) {
    TempDir dir;
    const std::string src = dir.file("drive.tmm"), mp4 = dir.file("drive.mp4");
    zw::RecordingSpec spec;
    spec.media.frame_count = 100;
    ASSERT_TRUE(zw::write_recording(src, spec, nullptr));
    Handle h;
    ASSERT_EQ(ZOLP_OpenFile(src.c_str(), h.value, nullptr, nullptr), 1);
    // State shared with the callback, which gets it through the user pointer since a capturing
    // lambda would not convert to a function pointer.
    struct Seen {
        int last = -1;
        bool output_seen = false;  // the output's name while the export ran
        size_t most_files = 0;     // files in the folder while the export ran
        std::string path, folder;
    } seen;
    seen.path = mp4;
    seen.folder = dir.path();
    auto stop_half_way = [](int percent, void* user) {
        auto* s = static_cast<Seen*>(user);
        s->last = percent;
        // Once seen, the flag stays set, so an output that appears and vanishes again between two
        // later calls is still noticed.
        s->output_seen = s->output_seen || ::access(s->path.c_str(), F_OK) == 0;
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(s->folder)) {
            (void)e;
            ++files;
        }
        s->most_files = std::max(s->most_files, files);
        // Returning 0 cancels. The export goes on below 50 percent, so it has begun writing by the
        // time it is stopped.
        return percent >= 50 ? 0 : 1;
    };
    // Cancelling has a result of its own, -1, apart from 0 for a failure and 1 for success.
    EXPECT_EQ(ZOLP_ExportMp4(h.value, mp4.c_str(), 0, 0, stop_half_way, &seen), -1);
    EXPECT_GE(seen.last, 50);
    // A last value below 100 also shows that no final progress call came after the cancel.
    EXPECT_LT(seen.last, 100);
    // The export was writing a file of its own beside the source, never the output itself.
    EXPECT_EQ(seen.most_files, 2u);
    EXPECT_FALSE(seen.output_seen);
    EXPECT_NE(::access(mp4.c_str(), F_OK), 0);
    size_t left = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(e.path(), src);
        ++left;
    }
    EXPECT_EQ(left, 1u);
}

TEST(Export, RefusalsLeaveNothingBehind) {
    TempDir dir;
    const std::string src = dir.file("drive.tmm"), mp4 = dir.file("out.mp4");
    zw::RecordingSpec spec;
    spec.media.frame_count = 25;
    ASSERT_TRUE(zw::write_recording(src, spec, nullptr));
    const std::vector<uint8_t> before = zolp_test::read_all(src);
    Handle h;
    ASSERT_EQ(ZOLP_OpenFile(src.c_str(), h.value, nullptr, nullptr), 1);
    const std::string link = dir.file("link.mp4");
    // The link reaches the source under another name, so comparing path strings would not be
    // enough to refuse it.
    ASSERT_EQ(::symlink(src.c_str(), link.c_str()), 0);
    struct Case {
        const char* what;
        long handle;
        const char* path;
        DWORD from, to;
    } cases[] = {
        {"null handle", 0, mp4.c_str(), 0, 0},
        {"made-up handle", 12345, mp4.c_str(), 0, 0},
        {"null path", h.value, nullptr, 0, 0},
        {"reversed range", h.value, mp4.c_str(), kStart + 1, kStart},
        {"range after the file", h.value, mp4.c_str(), kStart + 100, kStart + 200},
        {"the source itself", h.value, src.c_str(), 0, 0},
        {"a link to the source", h.value, link.c_str(), 0, 0},
        {"a folder that does not exist", h.value, "no/such/dir/out.mp4", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZOLP_ExportMp4(c.handle, c.path, c.from, c.to, nullptr, nullptr), 0) << c.what;
        // No case may create this file, so it has to be absent after every one, including those
        // that name another output.
        EXPECT_NE(::access(mp4.c_str(), F_OK), 0) << c.what;
    }
    // The cases that name the source or its link must not have truncated or rewritten it, so its
    // bytes are compared as a whole.
    EXPECT_EQ(zolp_test::read_all(src), before);
}

TEST(Export, TenMinutesKeepSoundAndPicturesTogether) {
    if (!tools_present()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    TempDir dir;
    const std::string src = dir.file("long.tmm"), mp4 = dir.file("long.mp4");
    zw::RecordingSpec spec;
    // 15000 pictures, ten minutes at 25 a second.
    spec.media.frame_count = 25 * 600;
    spec.media.reuse_frames = 25;  // one encoded second, repeated
    ASSERT_TRUE(zw::write_recording(src, spec, nullptr));
    Handle h;
    ASSERT_EQ(ZOLP_OpenFile(src.c_str(), h.value, nullptr, nullptr), 1);
    ASSERT_EQ(ZOLP_ExportMp4(h.value, mp4.c_str(), 0, 0, nullptr, nullptr), 1);
    // Gives the start and end of one stream in seconds. If ffprobe knows no value the list is
    // empty, and at() then throws instead of reading past its end.
    auto span = [&](const char* stream) {
        const std::vector<double> start = numbers(stream_line(mp4, stream, "start_time"));
        const std::vector<double> length = numbers(stream_line(mp4, stream, "duration"));
        EXPECT_EQ(start.size(), 1u);
        EXPECT_EQ(length.size(), 1u);
        return std::make_pair(start.at(0), start.at(0) + length.at(0));
    };
    const auto v = span("v:0"), a = span("a:0");
    EXPECT_NEAR(v.first, a.first, 0.040);
    EXPECT_NEAR(v.second, 600.0, 0.040);
    // The length is what makes a drift visible: sound running wrong by one part in ten thousand
    // would be 60 ms off after 600 s, more than the 40 ms allowed, but only 0.24 ms off in a clip
    // of 2.4 s.
    EXPECT_NEAR(a.second, v.second, 0.040);
}

}  // namespace

int main(int argc, char** argv) {
    return zolp_test::run_tests_with_trace_file(argc, argv);
}
