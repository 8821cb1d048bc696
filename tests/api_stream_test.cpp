// The fragmented MP4 stream extension through the public header, read back with ffprobe: the
// init segment and every fragment together are one fragmented MP4 file whose video packets are
// the MP4 export's, byte for byte and time for time; a fragment alone starts with its key frame
// at its listed time; arrays, damaged and truncated files, a file cut after the stream opened, a
// reader that stops, the C forms.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/array_desc.h"
#include "support/ffmpeg_cli.h"
#include "support/temp_dir.h"
#include "support/trace_child.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"
#include "zolplay_c.h"

namespace {

namespace zw = zolp::writer;
using zolp_test::ArrayDesc;
using zolp_test::TempDir;

// Closes its file handle when it goes out of scope, also when an ASSERT leaves the test early.
// Zero means nothing is open. A copy would close the same handle twice, so it stays where it was
// made.
struct Handle {
    long value = 0;
    ~Handle() {
        if (value != 0) ZOLP_CloseFile(value);
    }
};

// The same for a stream. A test that closes the stream itself sets `id` back to 0, or the
// destructor would close it again. Declared after its Footage, a Stream is closed before the file
// handle it was opened on.
struct Stream {
    long id = 0;
    ~Stream() {
        if (id != 0) ZOLP_CloseStream(id);
    }
};

// Collects a segment in the std::string passed as `user`, in as many pieces as it comes. Returning
// 1 asks for more; a 0 would stop the writing, as the last test here shows.
int append(const unsigned char* data, int size, void* user) {
    static_cast<std::string*>(user)->append(reinterpret_cast<const char*>(data), size);
    return 1;
}

// Reads the list of fragments by index. It returns a value, so it can use EXPECT but not ASSERT: a
// failed entry is reported and stays zeroed in the list.
std::vector<ZOLP_STREAM_FRAGMENT> fragments_of(long stream) {
    std::vector<ZOLP_STREAM_FRAGMENT> out(ZOLP_GetStreamFragmentCount(stream));
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(ZOLP_GetStreamFragment(stream, static_cast<int>(i), &out[i]), 1);
    return out;
}

// The init segment and the fragments `indexes` (all when empty), in that order, into `path`.
bool write_stream(long stream, const std::string& path, std::vector<int> indexes = {}) {
    std::string bytes;
    // The init segment goes first, since the fragments cannot be decoded without the track
    // descriptions in it. A failure returns before the file is created.
    if (ZOLP_WriteStreamInit(stream, append, &bytes) != 1) return false;
    if (indexes.empty())
        for (int i = 0; i < ZOLP_GetStreamFragmentCount(stream); ++i) indexes.push_back(i);
    for (int i : indexes)
        if (ZOLP_WriteStreamFragment(stream, i, append, &bytes) != 1) return false;
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // ffprobe reads it.
    std::ofstream(path, std::ios::binary) << bytes;
    return true;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(line);
    return out;
}

// One line per video packet: its time, its flags and the checksum of its bytes.
std::vector<std::string> video_packets(const std::string& mp4) {
    // Hashing the packets' bytes keeps each line short while a changed byte still shows. The times
    // are part of the line, so a shifted packet differs even if its data is the same.
    return lines(zolp_test::command_output(
        "ffprobe -v error -select_streams v:0 -show_data_hash MD5 -show_entries "
        "packet=pts_time,flags,data_hash -of csv=p=0 '" +
        mp4 + "'"));
}

std::string probe(const std::string& mp4, const char* stream, const char* entries) {
    // Gives an empty string when the file has no such stream, which is how the tests check that
    // there is no sound track. Trailing newlines go, so the result compares with a plain value.
    std::string s = zolp_test::command_output(std::string("ffprobe -v error -select_streams ") +
                                              stream + " -show_entries stream=" + entries +
                                              " -of csv=p=0 '" + mp4 + "'");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Equal lists, or else where they first part (gtest's own message cuts long lists short).
void expect_same_packets(const std::vector<std::string>& got,
                         const std::vector<std::string>& want) {
    // Differing counts do not end the comparison: with 98 packets against 100, the first 98 pairs
    // are still compared, and the first unequal pair is reported.
    EXPECT_EQ(got.size(), want.size());
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
        if (got[i] != want[i]) {
            ADD_FAILURE() << "packet " << i << ": " << got[i] << " instead of " << want[i];
            return;
        }
}

bool tools_present() {
    return zolp_test::have_tool("ffprobe") && zolp_test::have_ffmpeg();
}

// A recording, a block file or a three-file array, opened.
struct Footage {
    // Declared first and so destroyed last: the handle below is closed before the directory goes.
    TempDir dir;
    Handle handle;
    ArrayDesc desc;
    std::vector<std::string> files;
};

enum class Kind { kRecording, kBlock, kArray };

struct StreamCase {
    const char* name;
    Kind kind;
    zw::VideoCodec codec;
    zw::AudioKind audio;
    // Pictures from one key frame to the next: 25 is one second and 50 two seconds at 25 fps.
    int gop;
    // The video's expected sample entry, which also has to open the codecs string, as in "avc1.".
    const char* tag;
};

// Writes the footage of the case's kind and opens it into `f`. It returns false at the first step
// that fails, and the callers assert on that.
bool make_footage(const StreamCase& c, Footage* f) {
    zw::MediaSpec media;
    media.frame_count = 100;  // 4 s at 25 fps
    media.gop = c.gop;
    media.codec = c.codec;
    media.audio = c.audio;
    if (c.kind == Kind::kRecording) {
        f->files = {f->dir.file("drive.tmm")};
        zw::RecordingSpec spec;
        spec.media = media;
        zw::RecordingInfo info;
        return zw::write_recording(f->files[0], spec, &info) &&
               ZOLP_OpenFile(f->files[0].c_str(), f->handle.value, nullptr, nullptr) == 1;
    }
    zw::BlockSpec spec;
    spec.media = media;
    if (c.kind == Kind::kBlock) {
        f->files = {f->dir.file("drive.tmm")};
        zw::BlockInfo info;
        return zw::write_block_file(f->files[0], spec, &info) &&
               ZOLP_OpenBlockFile(f->files[0].c_str(), f->handle.value, 0, nullptr, nullptr) == 1;
    }
    // Each of the three files gets 50 pictures, 2 s, so the array holds 150 where the other kinds
    // hold 100.
    spec.media.frame_count = 50;
    f->files = zw::route_file_names(f->dir.file("drive.tmm"), 3);
    std::vector<zw::BlockInfo> infos;
    if (!zw::write_block_route(f->files, spec, &infos)) return false;
    // The number of entries added so far is the index of the next file, so files and records stay
    // in step. The start time is moved by kTimeBaseOffset from the block files' clock to the one
    // the array's entries use.
    for (const zw::BlockInfo& info : infos) {
        const DWORD begin = info.file_info.StartTime() - zolp::block::kTimeBaseOffset;
        f->desc.add(f->files[f->desc.tables.size()], begin, begin + 3);
    }
    // The array as a whole runs from its first entry's begin to its last entry's end, so these are
    // set after the loop.
    f->desc.array.dwBeginTime = f->desc.tables.front()->dwBeginTime;
    f->desc.array.dwEndTime = f->desc.tables.back()->dwEndTime;
    return ZOLP_OpenBlockFileArray(&f->desc.array, f->handle.value, nullptr, nullptr) == 1;
}

class StreamKinds : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamKinds, FragmentsTogetherAreTheExportsPictures) {
    if (!tools_present()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    const StreamCase& c = GetParam();
    if (zw::encoder_name(c.codec).empty()) GTEST_SKIP() << "no encoder";
    Footage f;
    ASSERT_TRUE(make_footage(c, &f));
    const std::string mp4 = f.dir.file("export.mp4"), fmp4 = f.dir.file("stream.mp4");
    // An ASSERT inside the lambda leaves only the lambda, and the test goes on after it; the
    // packet count asserted further down then stops a run whose files were not made. The stream is
    // also closed inside, so a message from closing it would be in the trace.
    const std::string trace = zolp_test::trace_of([&] {
        ASSERT_EQ(ZOLP_ExportMp4(f.handle.value, mp4.c_str(), 0, 0, nullptr, nullptr), 1);
        Stream s;
        s.id = ZOLP_OpenStream(f.handle.value, 0, 0);
        ASSERT_GT(s.id, 0);
        const std::vector<ZOLP_STREAM_FRAGMENT> frags = fragments_of(s.id);
        // A fragment per group of pictures, or per 2 s where groups are shorter (each file of
        // the array lasts 2 s).
        EXPECT_EQ(frags.size(), c.kind == Kind::kArray ? 3u : 2u);
        // Each fragment begins exactly where the one before ends, with no gap or overlap: after 0
        // + 2000000 the second starts at 2000000.
        for (size_t i = 1; i < frags.size(); ++i)
            EXPECT_EQ(frags[i].start_us, frags[i - 1].start_us + frags[i - 1].duration_us);
        ASSERT_TRUE(write_stream(s.id, fmp4));
        char type[128] = {};
        ASSERT_GT(ZOLP_GetStreamType(s.id, type, sizeof(type)), 0);
        // The dot after the tag shows that a profile follows it in the codecs string. The AAC
        // entry must be there exactly when the case has sound.
        EXPECT_NE(std::string(type).find(std::string("codecs=\"") + c.tag + "."), std::string::npos)
            << type;
        EXPECT_EQ(std::string(type).find("mp4a.40.2") != std::string::npos,
                  c.audio != zw::AudioKind::kNone)
            << type;
    });
    // Neither the export nor the stream may have logged anything, so matching output is not the
    // result of both leaving out the same pictures with a message.
    EXPECT_EQ(trace.find("export:"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("stream:"), std::string::npos) << trace;
    EXPECT_EQ(probe(fmp4, "v:0", "codec_tag_string"), c.tag);
    EXPECT_EQ(probe(fmp4, "a:0", "codec_name"), c.audio != zw::AudioKind::kNone ? "aac" : "");
    const std::vector<std::string> want = video_packets(mp4), got = video_packets(fmp4);
    // The fixed count comes first, because two empty lists would compare as equal.
    ASSERT_EQ(want.size(), c.kind == Kind::kArray ? 150u : 100u);
    expect_same_packets(got, want);
}

// With groups of 25, two groups are joined into a fragment of 2 s; with groups of 50, one group
// fills it. Both give two fragments for 4 s.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StreamKinds,
    ::testing::Values(StreamCase{"recording_voice", Kind::kRecording, zw::VideoCodec::kH264,
                                 zw::AudioKind::kVoice, 25, "avc1"},
                      StreamCase{"block_h264_long_groups", Kind::kBlock, zw::VideoCodec::kH264,
                                 zw::AudioKind::kNone, 50, "avc1"},
                      StreamCase{"block_h265_voice", Kind::kBlock, zw::VideoCodec::kH265,
                                 zw::AudioKind::kVoice, 25, "hvc1"},
                      StreamCase{"array_pcm540", Kind::kArray, zw::VideoCodec::kH264,
                                 zw::AudioKind::kPcm540, 25, "avc1"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST(Stream, AFragmentAloneStartsWithItsKeyFrameAtItsTime) {
    if (!tools_present()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    Footage f;
    ASSERT_TRUE(make_footage(
        {"array", Kind::kArray, zw::VideoCodec::kH264, zw::AudioKind::kVoice, 25, "avc1"}, &f));
    Stream s;
    s.id = ZOLP_OpenStream(f.handle.value, 0, 0);
    ASSERT_GT(s.id, 0);
    const std::vector<ZOLP_STREAM_FRAGMENT> frags = fragments_of(s.id);
    ASSERT_EQ(frags.size(), 3u);
    // The second file's fragment, and the first after it: each alone reads from its key frame.
    for (int index : {1, 2, 0}) {
        const std::string one = f.dir.file("one" + std::to_string(index) + ".mp4");
        // Index 0 is asked for last, so no fragment can depend on its predecessors having been
        // written before it.
        ASSERT_TRUE(write_stream(s.id, one, {index}));
        const std::vector<std::string> packets = video_packets(one);
        ASSERT_FALSE(packets.empty());
        char want[64];
        // The first packet must be a key frame at the fragment's listed time, not at zero: for
        // start_us 2000000 this is "2.000000,K".
        std::snprintf(want, sizeof(want), "%.6f,K", frags[index].start_us / 1e6);
        EXPECT_EQ(packets.front().substr(0, packets.front().rfind(',') - 1), want) << index;
        // `utc` counts whole seconds and `start_us` microseconds, so the fragment that starts at
        // 2000000 lies 2 s after the first one's `utc`.
        EXPECT_EQ(frags[index].utc, frags[0].utc + frags[index].start_us / 1000000);
        // At this log level ffmpeg prints errors alone, and 2>&1 brings them into the output, so
        // an empty string means the fragment decoded without one.
        EXPECT_EQ(
            zolp_test::command_output("ffmpeg -nostdin -v error -i '" + one + "' -f null - 2>&1"),
            "");
    }
    // Out of order and out of range.
    std::string bytes;
    // Valid indexes are 0 to 2. An index on either side or an unknown stream id gives 0, and the
    // reader is not called, so `bytes` stays empty.
    EXPECT_EQ(ZOLP_WriteStreamFragment(s.id, 3, append, &bytes), 0);
    EXPECT_EQ(ZOLP_WriteStreamFragment(s.id, -1, append, &bytes), 0);
    EXPECT_EQ(ZOLP_WriteStreamFragment(s.id + 1000, 0, append, &bytes), 0);
    EXPECT_TRUE(bytes.empty());
}

TEST(Stream, RangeStartsAtTheKeyFrameBeforeIt) {
    Footage f;
    ASSERT_TRUE(make_footage(
        {"block", Kind::kBlock, zw::VideoCodec::kH264, zw::AudioKind::kVoice, 25, "avc1"}, &f));
    Stream whole, part;
    whole.id = ZOLP_OpenStream(f.handle.value, 0, 0);
    ASSERT_GT(whole.id, 0);
    const std::vector<ZOLP_STREAM_FRAGMENT> all = fragments_of(whole.id);
    ASSERT_EQ(all.size(), 2u);
    // From the middle of the first second to before the last: the key frame at or before it on.
    part.id = ZOLP_OpenStream(f.handle.value, all[0].utc + 1, all[0].utc + 3);
    ASSERT_GT(part.id, 0);
    const std::vector<ZOLP_STREAM_FRAGMENT> some = fragments_of(part.id);
    // With a key frame each second, the range from +1 to +3 begins exactly on one and holds 2 s,
    // one fragment. Its `start_us` is 0 because times count from the start of this stream, while
    // `utc` keeps the clock time.
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(some[0].utc, all[0].utc + 1);
    EXPECT_EQ(some[0].start_us, 0);
    EXPECT_EQ(some[0].duration_us, 2000000);
    // Refused ranges.
    EXPECT_EQ(ZOLP_OpenStream(f.handle.value, all[0].utc + 3, all[0].utc + 2), 0);
    // A zero bound means open on that side, so this asks for everything up to 10 s before the
    // footage, and the next line for everything from 10 s after the last fragment's start. Neither
    // range holds a picture.
    EXPECT_EQ(ZOLP_OpenStream(f.handle.value, 0, all[0].utc - 10), 0);
    EXPECT_EQ(ZOLP_OpenStream(f.handle.value, all.back().utc + 10, 0), 0);
    EXPECT_EQ(ZOLP_OpenStream(0, 0, 0), 0);
}

// A block file cut in the middle of a frame, and one with a damaged stretch: the stream
// ends where the export ends, with the same pictures, and every fragment is whole.
TEST(Stream, DamagedAndTruncatedFilesEndCleanly) {
    if (!tools_present()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    for (const bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "truncated" : "damaged");
        // Made anew in each pass, so the second case gets its own directory and handle.
        Footage f;
        zw::BlockSpec spec;
        spec.media.frame_count = 150;
        spec.media.audio = zw::AudioKind::kVoice;
        zw::BlockInfo info;
        const std::string path = f.dir.file("drive.tmm");
        ASSERT_TRUE(zw::write_block_file(path, spec, &info));
        // A record three fifths into the file leaves good pictures before it in both cases.
        const zw::BlockFrameRecord& middle = info.frames[info.frames.size() * 3 / 5];
        if (cut) {
            // Keeps 20 bytes of the frame, so the file ends inside it and not on a frame boundary.
            ASSERT_EQ(::truncate(path.c_str(), middle.offset + 20), 0);
        } else {
            // Overwrites 4000 bytes from the frame's start and leaves the file's length alone. The
            // scope closes the file, so the junk is written out before the library opens it.
            std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
            io.seekp(middle.offset);
            const std::string junk(4000, '\xa5');
            io.write(junk.data(), static_cast<std::streamsize>(junk.size()));
        }
        ASSERT_EQ(ZOLP_OpenBlockFile(path.c_str(), f.handle.value, 0, nullptr, nullptr), 1);
        const std::string mp4 = f.dir.file("export.mp4"), fmp4 = f.dir.file("stream.mp4");
        ASSERT_EQ(ZOLP_ExportMp4(f.handle.value, mp4.c_str(), 0, 0, nullptr, nullptr), 1);
        Stream s;
        s.id = ZOLP_OpenStream(f.handle.value, 0, 0);
        ASSERT_GT(s.id, 0);
        ASSERT_TRUE(write_stream(s.id, fmp4));
        const std::vector<std::string> want = video_packets(mp4);
        // Bounds instead of an exact count: some pictures must be lost, or the damage tested
        // nothing, and more than 50 must remain, so the comparison below is not between empty
        // lists.
        EXPECT_GT(want.size(), 50u);
        EXPECT_LT(want.size(), 150u);
        expect_same_packets(video_packets(fmp4), want);
    }
}

TEST(Stream, AFileCutAfterOpeningFailsItsLostFragmentsOnly) {
    Footage f;
    zw::BlockSpec spec;
    spec.media.frame_count = 150;  // three fragments of 2 s
    spec.media.gop = 50;
    zw::BlockInfo info;
    const std::string path = f.dir.file("drive.tmm");
    ASSERT_TRUE(zw::write_block_file(path, spec, &info));
    ASSERT_EQ(ZOLP_OpenBlockFile(path.c_str(), f.handle.value, 0, nullptr, nullptr), 1);
    Stream s;
    s.id = ZOLP_OpenStream(f.handle.value, 0, 0);
    ASSERT_EQ(ZOLP_GetStreamFragmentCount(s.id), 3);
    // The stream has already listed its three fragments when the file shrinks. The test relies on
    // record 60 lying past the data of fragment 0 and before that of fragment 2.
    ASSERT_EQ(::truncate(path.c_str(), info.frames[60].offset), 0);
    std::string bytes;
    const std::string trace = zolp_test::trace_of([&] {
        // The loss shows up per fragment when it is written: the first still gives 1, the last
        // gives 0 and a trace line with its index.
        EXPECT_EQ(ZOLP_WriteStreamFragment(s.id, 0, append, &bytes), 1);
        EXPECT_EQ(ZOLP_WriteStreamFragment(s.id, 2, append, &bytes), 0);
    });
    EXPECT_NE(trace.find("stream: fragment 2 not made"), std::string::npos) << trace;
    ::unlink(path.c_str());
    EXPECT_EQ(ZOLP_WriteStreamFragment(s.id, 1, append, &bytes), 0);
    // Closed: the id is gone; a second close finds nothing.
    EXPECT_EQ(ZOLP_CloseStream(s.id), 1);
    EXPECT_EQ(ZOLP_CloseStream(s.id), 0);
    EXPECT_EQ(ZOLP_GetStreamFragmentCount(s.id), 0);
    // The stream is closed by now, so this keeps the destructor from closing the id a second time.
    s.id = 0;
}

TEST(Stream, AReaderThatStopsStopsTheSegment) {
    Footage f;
    ASSERT_TRUE(make_footage(
        {"block", Kind::kBlock, zw::VideoCodec::kH264, zw::AudioKind::kVoice, 25, "avc1"}, &f));
    Stream s;
    s.id = ZOLP_C_OpenStream(f.handle.value, 0, 0);
    ASSERT_GT(s.id, 0);
    int calls = 0;
    // Counts its calls through `user` and refuses each piece. It captures nothing, so it converts
    // to the plain function pointer the C interface takes.
    auto refuse = [](const unsigned char*, int, void* user) {
        ++*static_cast<int*>(user);
        return 0;
    };
    // A reader that stops gives -1, apart from the 0 for a segment that cannot be made.
    EXPECT_EQ(ZOLP_C_WriteStreamInit(s.id, refuse, &calls), -1);
    EXPECT_EQ(ZOLP_C_WriteStreamFragment(s.id, 0, refuse, &calls), -1);
    // One call for each of the two segments: after a refusal the reader is not called again.
    EXPECT_EQ(calls, 2);
    ZOLP_C_STREAM_FRAGMENT frag{};
    EXPECT_EQ(ZOLP_C_GetStreamFragment(s.id, 1, &frag), 1);
    EXPECT_EQ(frag.start_us, 2000000);
    // With no buffer and size 0 just the return values are compared, so the C form must answer as
    // the C++ one does.
    EXPECT_EQ(ZOLP_C_GetStreamType(s.id, nullptr, 0), ZOLP_GetStreamType(s.id, nullptr, 0));
    EXPECT_EQ(ZOLP_C_GetStreamFragmentCount(s.id), 2);
    EXPECT_EQ(ZOLP_C_CloseStream(s.id), 1);
    s.id = 0;
}

}  // namespace

// A main of its own, because trace_of in the tests above goes with the runner from the same
// support header.
int main(int argc, char** argv) {
    return zolp_test::run_tests_with_trace_file(argc, argv);
}
