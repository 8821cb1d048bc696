// The video-format probe on block files of both codings, with frames before the key frame,
// damage and missing pieces; and the coding choice of a block-file open.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "playsdk/decode/video_format_probe.h"
#include "playsdk/formats/block_format.h"
#include "support/decoder_libs.h"
#include "support/descriptors.h"
#include "support/ffmpeg_cli.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// STR hands its argument to STR2 so that the argument is macro-expanded before # turns it into a
// string. STR2(ZOLP_AVCODEC_MAJOR) used directly would give the macro's name instead of its
// number, and the library name in avcodec_held would match nothing.
#define STR2(x) #x
#define STR(x) STR2(x)

// A ZOLP_TEST_BIN that is set but empty counts as unset; the directory then comes from the running
// program's own path, read through /proc.
std::string decoder_dir() {
    const char* v = std::getenv("ZOLP_TEST_BIN");
    std::string bin = (v != nullptr && *v != '\0')
                          ? std::string(v)
                          : fs::canonical("/proc/self/exe").parent_path().string();
    return bin + "/Decoder/Decoder_98";
}

using zolp_test::open_descriptors;

// False also where unload_observable() is false, so on such a set-up the EXPECT_FALSE checks below
// pass without proving that the library was let go.
bool avcodec_held() {
    return zolp_test::unload_observable() &&
           zolp_test::process_holds("libavcodec.so." STR(ZOLP_AVCODEC_MAJOR));
}

// The initializer registers the environment before main runs, so decoder_dir() is evaluated during
// static initialization. GoogleTest owns the object from then on; it must not be deleted here.
const ::testing::Environment* const kDecoderLibs =
    ::testing::AddGlobalTestEnvironment(new zolp_test::DecoderLibsEnvironment(decoder_dir()));

// One block frame as the test lays it down.
struct Frame {
    int32_t type;
    // Kept apart from `type` so that a case can make the two disagree, as type 0 with "XFRAME"
    // does.
    const char* text;
    Bytes data;
    uint32_t announced = 0;   // non-zero: data length written into the header instead
    size_t stray_before = 0;  // junk bytes in front of the header
};

// A block file: head, file table and information block, an empty index, then the frames.
Bytes block_file(const std::vector<Frame>& frames, bool h265_mark = false) {
    using namespace zolp::block;
    // Each offset is the end of the piece before it, so the pieces lie back to back and the first
    // frame starts at `data`. Only the head and the information block are serialized; the table
    // head and the index head stay zero from the buffer's fill.
    const uint32_t table = kFileHeaderSize;
    const uint32_t index = table + kTableHeaderSize + kFileInfoSize;
    const uint32_t data = index + kIndexHeaderSize;
    Bytes out(data, 0);
    TBlockFileHeader head{};
    head.wHeadField = 1;
    head.dwCodingMark = h265_mark ? kCodingMarkH265 : 0;
    head.dwTableOffset = table;
    head.dwFrameDataOffset = data;
    head.dwIndexOffset = index;
    // The length covers the index head alone, which makes the index empty; frames can be found
    // only by walking the frame data.
    head.dwIndexLength = kIndexHeaderSize;
    head.Serialize(out.data());
    TBlockFileInfo info{};
    info.nFrameRate = 25;
    info.Serialize(out.data() + table + kTableHeaderSize);
    uint32_t time = 1700028800u;
    for (const Frame& f : frames) {
        // Junk goes in after the previous frame's data, so the next header does not start where
        // that frame's length says it should.
        out.insert(out.end(), f.stray_before, 0x5A);
        TBlockFrameHeader h{};
        // Only the header's number changes: the whole of `data` is still appended. As 0 stands for
        // the true size, a false length of 0 cannot be asked for.
        h.nDataLen = f.announced != 0 ? f.announced : static_cast<uint32_t>(f.data.size());
        h.nFrameType = f.type;
        h.nTime = time++;
        h.SetTypeText(f.text);
        // An offset is kept, not a pointer, because the resize may move the buffer.
        size_t at = out.size();
        out.resize(at + kFrameHeaderSize);
        h.Serialize(out.data() + at);
        out.insert(out.end(), f.data.begin(), f.data.end());
    }
    return out;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete when the function returns.
void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The two key frames are encoded once for the suite and shared by its tests, which only read them.
// `tools_` separates a machine without the encoders, where tests are skipped, from an encoding
// that failed, where they fail.
class VideoFormatProbe : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tools_ = zolp_test::have_ffmpeg() && zolp_test::have_ffmpeg_encoder("libx264") &&
                 zolp_test::have_ffmpeg_encoder("libx265");
        if (!tools_) return;
        zolp_test::TempDir tmp;
        // One key frame each, with its parameter sets, as a recorder's first I-frame.
        if (zolp_test::encode_test_stream("libx264", 176, 144, 1, tmp.file("k.264")))
            h264_key_ = zolp_test::read_all(tmp.file("k.264"));
        if (zolp_test::encode_test_stream("libx265", 176, 144, 1, tmp.file("k.265")))
            h265_key_ = zolp_test::read_all(tmp.file("k.265"));
    }
    // An encoding that failed leaves its vector empty, and the assertion here then stops the test
    // before its body runs.
    void SetUp() override {
        if (!tools_) GTEST_SKIP() << "no ffmpeg with x264/x265";
        ASSERT_FALSE(h264_key_.empty() || h265_key_.empty()) << "the key frames could not be made";
    }
    static bool tools_;
    static Bytes h264_key_;
    static Bytes h265_key_;
};
bool VideoFormatProbe::tools_ = false;
Bytes VideoFormatProbe::h264_key_;
Bytes VideoFormatProbe::h265_key_;

// Expected values are 1 for H.264, 2 for H.265 and -1 when no key frame decodes.
TEST_F(VideoFormatProbe, FindsAndDecodesOnlyTheFirstKeyFrame) {
    const Bytes& k264 = h264_key_;
    const Bytes& k265 = h265_key_;
    // With no zero byte in it, this filler can hold no Annex-B start code, so no decoder finds a
    // picture there.
    const Bytes junk(3000, 0x33);
    struct Case {
        const char* what;
        Bytes file;
        int expected;
    };
    // Both false lengths have only 3000 bytes of filler behind them before the real key frame's
    // header, so the probe has to search on from the damaged frame instead of skipping by its
    // length. The H.265 one of these files carries no coding mark, yet 2 is expected: the answer
    // must come from the picture.
    const Case cases[] = {
        {"block_h264", block_file({{0, "IFRAME", k264}, {1, "PFRAME", junk}}), 1},
        {"block_h265", block_file({{0, "IFRAME", k265}, {1, "PFRAME", junk}}, true), 2},
        // Frames before the key frame carry the other coding's key frame: decoding any of them
        // would give the wrong answer.
        {"block_h264_audio_and_p_frames_first",
         block_file(
             {{2, "AFRAME", k265}, {1, "PFRAME", k265}, {3, "PFRAME", k265}, {0, "IFRAME", k264}}),
         1},
        {"block_h265_audio_and_p_frames_first",
         block_file({{2, "AFRAME", k264}, {1, "PFRAME", k264}, {0, "IFRAME", k265}}, true), 2},
        {"block_h264_ten_stray_bytes_before_the_key_frame",
         block_file({{2, "AFRAME", junk}, {0, "IFRAME", k264, 0, 10}}), 1},
        {"block_h264_wrong_type_text_then_key_frame",
         block_file({{0, "XFRAME", k265}, {0, "IFRAME", k264}}), 1},
        // A length the file cannot hold is damage, not an allocation: the next key frame counts.
        {"block_h265_key_frame_announcing_4_gib_then_a_real_one",
         block_file({{0, "IFRAME", junk, 0xFFFFFFF0u}, {0, "IFRAME", k265}}), 2},
        {"block_h264_key_frame_announcing_past_the_end_then_a_real_one",
         block_file({{0, "IFRAME", junk, 100000}, {0, "IFRAME", k264}}), 1},
        {"block_without_key_frame", block_file({{2, "AFRAME", k264}, {1, "PFRAME", k264}}), -1},
        {"block_key_frame_that_does_not_decode", block_file({{0, "IFRAME", junk}}), -1},
        {"block_key_frame_cut_short",
         [&] {
             Bytes b = block_file({{0, "IFRAME", k264}});
             // The header still announces the full length, now 100 bytes more than the file holds,
             // and no later key frame can make up for it.
             b.resize(b.size() - 100);
             return b;
         }(),
         -1},
        {"block_head_only",
         [] {
             Bytes b = block_file({});
             // The head stays intact, but its table offset now equals the file's size and its
             // index and frame offsets lie beyond it.
             b.resize(zolp::block::kFileHeaderSize);
             return b;
         }(),
         -1},
        {"block_shorter_than_its_head", Bytes(20, 0), -1},
    };
    const std::string decoders = decoder_dir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zolp_test::TempDir tmp;
        std::string path = tmp.file(std::string(c.what) + ".tmm");
        write_file(path, c.file);
        // Counted after the file is written and closed, so a difference after the probe is a
        // descriptor the probe left open.
        size_t fds = open_descriptors();
        zolp::DebugCapture trace;
        EXPECT_EQ(zolp::probe_video_format_in(path.c_str(), decoders.c_str()), c.expected);
        EXPECT_EQ(trace.text(), "");  // a file's content is no error of the decoder set-up
        // Nothing stays open: no file, no decoder library.
        EXPECT_EQ(open_descriptors(), fds);
        EXPECT_FALSE(avcodec_held());
    }
}

TEST_F(VideoFormatProbe, WithoutDecodersOrFileEveryCallFails) {
    zolp_test::TempDir tmp;
    std::string path = tmp.file("block_h264.tmm");
    // This file would give 1 with working decoders, so the first -1 below can come only from the
    // missing decoder directory.
    write_file(path, block_file({{0, "IFRAME", h264_key_}}));
    std::string decoders = decoder_dir();
    EXPECT_EQ(zolp::probe_video_format_in(path.c_str(), tmp.file("no-decoders").c_str()), -1);
    EXPECT_EQ(zolp::probe_video_format_in(tmp.file("absent.tmm").c_str(), decoders.c_str()), -1);
    EXPECT_EQ(zolp::probe_video_format_in(tmp.path().c_str(), decoders.c_str()),
              -1);  // a directory
    EXPECT_EQ(zolp::probe_video_format_in(nullptr, decoders.c_str()), -1);
    EXPECT_FALSE(avcodec_held());
}

TEST_F(VideoFormatProbe, HostProgramsDecoderDirectoryIsUsedAndTheCallIsTraced) {
    zolp_test::TempDir tmp;
    std::string h264 = tmp.file("block_h264.tmm");
    std::string h265 = tmp.file("block_h265.tmm");
    write_file(h264, block_file({{0, "IFRAME", h264_key_}}));
    write_file(h265, block_file({{0, "IFRAME", h265_key_}}, true));
    zolp::DebugCapture trace;
    // No decoder directory is passed here; the answers 1 and 2 show that the call found one by
    // itself.
    EXPECT_EQ(zolp::probe_video_format(h264.c_str()), 1);
    EXPECT_EQ(zolp::probe_video_format(h265.c_str()), 2);
    EXPECT_EQ(zolp::probe_video_format(tmp.file("absent.tmm").c_str()), -1);
    ASSERT_FALSE(trace.pieces().empty());
    EXPECT_EQ(trace.pieces().front(), "ZOLP_GetVideoFormat()\r\n");
    // Three calls, three lines: the call on the absent file is traced like the two that succeed.
    EXPECT_EQ(trace.count("ZOLP_GetVideoFormat()\r\n"), 3u);
}

TEST(VideoFormatChoice, SettingThenProbeThenCodingMark) {
    struct Case {
        int setting, probe;
        uint32_t mark;
        bool h265;
    };
    // A setting of 1 or 2 decides alone. Any other value, 0, 7 or -1 here, leaves it to a probe
    // result of 1 or 2, and failing that to the mark, where 5 means H.265 while 0 and 4 do not. So
    // {7, 1, 5} is false, because the probe's 1 outranks the mark, and {0, 0, 5} is true.
    const Case cases[] = {
        {1, 2, 5, false}, {2, 1, 0, true},    {2, -1, 0, true},  {0, 2, 0, true},  {0, 1, 5, false},
        {0, -1, 5, true}, {0, -1, 0, false},  {0, -1, 4, false}, {7, -1, 5, true}, {7, 1, 5, false},
        {7, 2, 0, true},  {-1, -1, 0, false}, {0, 0, 5, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zolp::choose_h265(c.setting, c.probe, c.mark), c.h265)
            << "setting " << c.setting << " probe " << c.probe << " mark " << c.mark;
    }
}

// The setting outlives a test, so the first check holds only if nothing earlier in the process
// changed it. The loop ends on 0 to leave the starting value behind; keep that value last.
TEST(VideoFormatChoice, SettingStartsAtZeroAndKeepsAnyValue) {
    EXPECT_EQ(zolp::get_video_format_setting(), 0);
    for (int v : {2, 7, -5, 1, 0}) {
        zolp::set_video_format_setting(v);
        EXPECT_EQ(zolp::get_video_format_setting(), v);
    }
}

}  // namespace
