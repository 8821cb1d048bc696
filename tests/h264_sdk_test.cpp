// The run-time FFmpeg table: which directories load, what stays loaded after a refusal, and the
// picture conversion against the ffmpeg tool's own decode.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "playsdk/decode/zol_h264_sdk.h"
#include "support/decoder_libs.h"
#include "support/ffmpeg_cli.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Two levels are needed because # doesn't expand its operand: STR first expands the argument, then
// STR2 quotes the result. With a major of 60, STR(ZOLP_AVCODEC_MAJOR) gives "60"; STR2 alone would
// give the macro's name.
#define STR2(x) #x
#define STR(x) STR2(x)
const std::string kAvcodec = "libavcodec.so." STR(ZOLP_AVCODEC_MAJOR);
const std::string kAvutil = "libavutil.so." STR(ZOLP_AVUTIL_MAJOR);
const std::string kAvformat = "libavformat.so." STR(ZOLP_AVFORMAT_MAJOR);
const std::string kSwscale = "libswscale.so." STR(ZOLP_SWSCALE_MAJOR);
// Built from the four names above, so it must stay below them: namespace-scope objects that need
// run-time construction are set up in the order they stand in the file.
const std::vector<std::string> kSonames = {kAvcodec, kAvutil, kAvformat, kSwscale};

// A non-empty ZOLP_TEST_BIN wins and is returned as it stands; otherwise it is the directory of
// the running program. That variable can point elsewhere, so the tests of the folder beside the
// program work out exe_dir for themselves.
std::string bin_dir() {
    const char* v = std::getenv("ZOLP_TEST_BIN");
    if (v != nullptr && *v != '\0') return v;
    return fs::canonical("/proc/self/exe").parent_path().string();
}

std::string decoder_dir() {
    return bin_dir() + "/Decoder/Decoder_98";
}

// Checks the table from both ends: the four handles, and one function pointer each from avcodec
// and swscale as samples. The checks are EXPECTs, so one leftover doesn't hide the next. The
// caller must not hold another loaded table, since process_holds asks about the process and not
// about this table.
void expect_nothing_loaded(const ZOL_H264_Sdk& sdk) {
    EXPECT_FALSE(sdk.IsLoaded());
    EXPECT_EQ(sdk.avcodec_library, nullptr);
    EXPECT_EQ(sdk.avutil_library, nullptr);
    EXPECT_EQ(sdk.swscale_library, nullptr);
    EXPECT_EQ(sdk.avformat_library, nullptr);
    EXPECT_EQ(sdk.avcodec_send_packet, nullptr);
    EXPECT_EQ(sdk.sws_scale, nullptr);
    // Unless the program links them itself, a leftover reference shows here.
    if (zolp_test::unload_observable()) {
        EXPECT_FALSE(zolp_test::process_holds(kAvcodec));
        EXPECT_FALSE(zolp_test::process_holds(kAvformat));
    }
}

// A directory of links to the real decoder libraries, with `replace` swapped: absent when the
// target is empty, else a link named by its soname to another file.
std::string make_decoder_dir(const zolp_test::TempDir& tmp, const std::string& replace,
                             const std::string& target) {
    // The directory name is fixed, so call this once per TempDir: on a second call create_symlink
    // would throw because the links exist.
    std::string dir = tmp.file("Decoder_98");
    fs::create_directories(dir);
    for (const auto& name : kSonames) {
        std::string link = dir + "/" + name;
        // An empty `replace` matches none of the names, which gives links to the complete set of
        // four.
        if (name != replace)
            fs::create_symlink(fs::canonical(decoder_dir() + "/" + name), link);
        else if (!target.empty())
            fs::create_symlink(target, link);
    }
    return dir;
}

// The system's libswresample: a real FFmpeg library that is none of the four.
std::string foreign_library() {
    // Resolving the libavutil link leads out of the decoder directory to the place where the real
    // library file lies, and the search runs there.
    fs::path libdir = fs::canonical(decoder_dir() + "/" + kAvutil).parent_path();
    for (const auto& entry : fs::directory_iterator(libdir)) {
        std::string name = entry.path().filename().string();
        // rfind with position 0 can match only at the start, so this is a prefix test. The dot
        // after "so" passes over a plain libswresample.so without a version number.
        if (name.rfind("libswresample.so.", 0) == 0) return entry.path().string();
    }
    // With an empty result make_decoder_dir leaves the libswscale link out, which turns the
    // caller's case into the "no libswscale" one.
    return "";
}

// The variable exists only for its initializer, which registers the environment before main runs
// the tests. Google Test takes ownership of the object and deletes it.
const ::testing::Environment* const kDecoderLibs =
    ::testing::AddGlobalTestEnvironment(new zolp_test::DecoderLibsEnvironment(decoder_dir()));

// LoadDecoder must give the whole set or nothing. Four rows each take one library away; the last
// two keep all four names but put a wrong file behind libswscale, so finding and opening the files
// is not enough to pass. The first check makes sure the real set is there, or the refusals would
// prove nothing.
TEST(H264SdkLoad, LoadsOnlyTheCompleteSetOfTheRightMajorVersions) {
    ASSERT_TRUE(fs::exists(decoder_dir() + "/" + kAvcodec)) << decoder_dir();
    std::string fake = bin_dir() + "/test-helpers/libzolp_fake_swscale.so";
    struct Case {
        const char* what;
        // A function and not a path, because the directory is made inside the row's own TempDir,
        // which exists only once the loop reaches that row.
        std::function<std::string(const zolp_test::TempDir&)> dir;
        bool loads;
        const char* trace;  // expected in the trace output on refusal
    };
    const Case cases[] = {
        {"the build's decoder directory", [](const zolp_test::TempDir&) { return decoder_dir(); },
         true, ""},
        {"a missing directory", [](const zolp_test::TempDir& t) { return t.file("absent"); }, false,
         "cannot load"},
        {"no libavcodec",
         [](const zolp_test::TempDir& t) { return make_decoder_dir(t, kAvcodec, ""); }, false,
         "cannot load"},
        {"no libavutil",
         [](const zolp_test::TempDir& t) { return make_decoder_dir(t, kAvutil, ""); }, false,
         "cannot load"},
        {"no libavformat",
         [](const zolp_test::TempDir& t) { return make_decoder_dir(t, kAvformat, ""); }, false,
         "cannot load"},
        {"no libswscale",
         [](const zolp_test::TempDir& t) { return make_decoder_dir(t, kSwscale, ""); }, false,
         "cannot load"},
        {"libswresample under the libswscale name",
         [](const zolp_test::TempDir& t) {
             // This file opens without trouble, so the refusal has to come from the symbol lookup.
             // The trace text tells it apart from a file that can't be opened.
             return make_decoder_dir(t, kSwscale, foreign_library());
         },
         false, "lacks swscale_version"},
        {"a libswscale of another major version",
         [fake](const zolp_test::TempDir& t) { return make_decoder_dir(t, kSwscale, fake); }, false,
         "major " STR(ZOLP_SWSCALE_MAJOR) " expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zolp_test::TempDir tmp;
        std::string dir = c.dir(tmp);
        // Must be in place before the load, since the reason for a refusal is read from the trace
        // written during it.
        zolp::DebugCapture trace;
        ZOL_H264_Sdk sdk;
        EXPECT_EQ(sdk.LoadDecoder(dir.c_str()), c.loads);
        if (c.loads) {
            EXPECT_TRUE(sdk.IsLoaded());
            EXPECT_NE(sdk.avcodec_library, nullptr);
            EXPECT_NE(sdk.avutil_library, nullptr);
            EXPECT_NE(sdk.swscale_library, nullptr);
            EXPECT_NE(sdk.avformat_library, nullptr);
            EXPECT_NE(sdk.avcodec_receive_frame, nullptr);
            EXPECT_NE(sdk.sws_getCachedContext, nullptr);
            EXPECT_TRUE(zolp_test::process_holds(kAvcodec));
            // FFmpeg packs a version as major << 16 | minor << 8 | micro. For 60.3.100 that is
            // 3933028, and shifting right by 16 gives 60 again.
            EXPECT_EQ(sdk.avcodec_version() >> 16, unsigned{ZOLP_AVCODEC_MAJOR});
            // Unloading here lets one check after the branch serve both outcomes: a loaded table
            // is empty after UnloadDecoder, and a refused one is empty without that call.
            sdk.UnloadDecoder();
        } else {
            EXPECT_TRUE(trace.contains(c.trace)) << trace.text();
        }
        expect_nothing_loaded(sdk);
    }
}

TEST(H264SdkLoad, ReloadingAndDestroyingAreSafeInEveryState) {
    {
        ZOL_H264_Sdk never_loaded;  // destroyed without a load: releases nothing
        never_loaded.UnloadDecoder();
        expect_nothing_loaded(never_loaded);
    }
    ZOL_H264_Sdk sdk;
    ASSERT_TRUE(sdk.LoadDecoder(decoder_dir().c_str()));
    ASSERT_TRUE(sdk.LoadDecoder(decoder_dir().c_str()));  // loading again replaces the first load
    {
        // Its destructor runs at the end of this block and gives up only its own references; the
        // checks after it show that the first table still works.
        ZOL_H264_Sdk second;  // a second table shares the libraries
        ASSERT_TRUE(second.LoadDecoder(decoder_dir().c_str()));
    }
    EXPECT_TRUE(zolp_test::process_holds(kAvcodec));
    EXPECT_NE(sdk.MakeFrame(), nullptr);
    // The refusal also costs the table the set it held: a failed load leaves it empty and does not
    // fall back to the earlier load.
    EXPECT_FALSE(sdk.LoadDecoder(std::string(300, 'd').c_str()));  // path does not fit
    expect_nothing_loaded(sdk);
    // On an empty table both calls answer null and don't go through the null function pointers, so
    // callers can test the result alone.
    EXPECT_EQ(sdk.MakeFrame(), nullptr);
    EXPECT_EQ(sdk.OpenDecoder(AV_CODEC_ID_H264), nullptr);
}

// GetDecoderDir prefers ZOLP_DECODER_DIR when it is set, so the last check needs the variable to
// be unset. The tests below that set it clear it at their end.
TEST(H264SdkDirs, WorkDirIsTheHostProgramsDirectory) {
    char work[kZolWorkDirSize];
    char decoder[kZolWorkDirSize];
    ASSERT_TRUE(GetWorkDir(work));
    ASSERT_TRUE(GetDecoderDir(decoder));
    std::string exe_dir = fs::canonical("/proc/self/exe").parent_path().string();
    EXPECT_EQ(work, exe_dir);
    EXPECT_EQ(decoder, exe_dir + "/Decoder/Decoder_98");
}

// The players' load: $ZOLP_DECODER_DIR, then the folder beside the program, the first that holds
// a usable set, with a trace line saying which (the system's libraries are the rule's last
// resort: see EveryLoaderFindsItsSetByOneRule).
TEST(H264SdkDirs, PlayersTryZolpDecoderDirThenTheFolderBesideTheProgram) {
    // Each row checks two answers that can differ. GetDecoderDir only names the folder and doesn't
    // look for libraries in it, while LoadDefaultDecoder moves on when that folder holds no usable
    // set. In the fourth row the first gives tmp.path() and the second ends up beside the program.
    zolp_test::TempDir tmp;
    std::string fake = bin_dir() + "/test-helpers/libzolp_fake_swscale.so";
    std::string exe_dir = fs::canonical("/proc/self/exe").parent_path().string();
    struct Case {
        const char* what;
        // A null function and one that returns "" are different cases: the variable missing, and
        // the variable present but empty. Both must lead to the folder beside the program.
        std::function<std::string()> env;  // ZOLP_DECODER_DIR, or null to leave it unset
        std::string folder;                // what GetDecoderDir gives ("" when it fails)
        std::string source;                // where the set loads from ("" for the system)
        std::string trace;
    };
    std::string wrong_major = make_decoder_dir(tmp, kSwscale, fake);
    // Where the expected trace ends in \r\n directly after the folder, it also fixes how the path
    // is written: the row with "//" at the end passes only if both slashes are gone. The row with
    // the 300-character path expects a fixed text in place of the path.
    const Case cases[] = {
        {"unset: beside the program", nullptr, exe_dir + "/Decoder/Decoder_98",
         exe_dir + "/Decoder/Decoder_98", "FFmpeg from " + exe_dir + "/Decoder/Decoder_98"},
        {"the build's folder, with a trailing slash", [] { return decoder_dir() + "//"; },
         decoder_dir(), decoder_dir(), "FFmpeg from " + decoder_dir() + "\r\n"},
        {"an empty value is no value", [] { return std::string(); },
         exe_dir + "/Decoder/Decoder_98", exe_dir + "/Decoder/Decoder_98", "FFmpeg from "},
        {"a folder without libraries: the one beside the program", [&] { return tmp.path(); },
         tmp.path(), exe_dir + "/Decoder/Decoder_98", "no usable FFmpeg in " + tmp.path() + "\r\n"},
        {"a folder with a libswscale of another major", [&] { return wrong_major; }, wrong_major,
         exe_dir + "/Decoder/Decoder_98", "no usable FFmpeg in " + wrong_major + "\r\n"},
        {"a folder path that does not fit", [] { return "/" + std::string(300, 'd'); }, "",
         exe_dir + "/Decoder/Decoder_98", "no usable FFmpeg in (ZOLP_DECODER_DIR too long)\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.env)
            setenv("ZOLP_DECODER_DIR", c.env().c_str(), 1);
        else
            unsetenv("ZOLP_DECODER_DIR");
        // Not initialized, so the comparison below also demands that a failing GetDecoderDir
        // leaves an empty, terminated string and not an untouched buffer.
        char folder[kZolWorkDirSize];
        EXPECT_EQ(GetDecoderDir(folder), !c.folder.empty());
        EXPECT_EQ(folder, c.folder);
        zolp::DebugCapture trace;
        ZOL_H264_Sdk sdk;
        // An empty source stands for the system's libraries, so the string starts with another
        // value to show that the call really wrote it.
        std::string source = "unchanged";
        ASSERT_TRUE(sdk.LoadDefaultDecoder(&source)) << trace.text();
        EXPECT_EQ(source, c.source);
        EXPECT_TRUE(trace.contains(c.trace)) << trace.text();
        // Either way it is the complete, checked set.
        EXPECT_EQ(sdk.avcodec_version() >> 16, unsigned{ZOLP_AVCODEC_MAJOR});
        EXPECT_EQ(sdk.swscale_version() >> 16, unsigned{ZOLP_SWSCALE_MAJOR});
        EXPECT_NE(sdk.OpenDecoder(AV_CODEC_ID_HEVC), nullptr);
    }
    // The environment belongs to the process: a value left here would change the folder that later
    // tests get.
    unsetenv("ZOLP_DECODER_DIR");
}

// The lines of the rule that say where a set came from or which folder was passed over (the
// loader's reasons, such as "cannot load", come in lines of their own).
std::vector<std::string> rule_lines(const zolp::DebugCapture& trace) {
    // Keeps the order in which the pieces were written, because the caller compares the whole
    // list: a folder passed over must be reported before the one that was used. The two beginnings
    // exclude each other, so a piece is taken at most once.
    std::vector<std::string> lines;
    for (const std::string& piece : trace.pieces()) {
        for (const char* start : {"ZOL_H264_Sdk::LoadDecoder: FFmpeg from ",
                                  "ZOL_H264_Sdk::LoadDecoder: no usable FFmpeg in "})
            if (piece.rfind(start, 0) == 0) lines.push_back(piece);
    }
    return lines;
}

// Every loader (the players' and the media-file player's) finds its set by one rule:
// $ZOLP_DECODER_DIR, then its folder beside the host program, then the system's libraries; a
// folder without the whole set the loader needs is passed over with a line of its own.
TEST(H264SdkDirs, EveryLoaderFindsItsSetByOneRule) {
    zolp_test::TempDir tmp;
    // Nothing is replaced, so this folder has the four libraries. That makes it a full set for
    // kVideo but not for kMediaFile, and two rows below differ on just this point.
    const std::string four = make_decoder_dir(tmp, "", "");  // no libswresample
    const std::string five = bin_dir() + "/Decoder";         // the media-file player's folder
    // Two separate empty folders, so that the trace lines show which was tried first, the one from
    // the variable or the one beside the host.
    const std::string empty = tmp.file("empty"), empty2 = tmp.file("empty2");
    fs::create_directories(empty);
    fs::create_directories(empty2);
    const std::string from = "ZOL_H264_Sdk::LoadDecoder: FFmpeg from ";
    const std::string passed = "ZOL_H264_Sdk::LoadDecoder: no usable FFmpeg in ";
    // When no folder serves, this ending is joined to the line of the last folder passed over, so
    // falling back to the system adds no line of its own.
    const std::string system = "; the system's libraries are used\r\n";
    struct Case {
        const char* what;
        std::string env;  // ZOLP_DECODER_DIR; "" leaves it unset
        // Borrows the text of the path strings above, which must outlive the table. Null means the
        // host has no folder of its own.
        const char* beside;
        ZOL_LibrarySet set;
        std::string source;  // "" for the system's libraries
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"unset: beside the host",
         "",
         five.c_str(),
         ZOL_LibrarySet::kMediaFile,
         five,
         {from + five + "\r\n"}},
        {"ZOLP_DECODER_DIR comes first",
         five,
         empty.c_str(),
         ZOL_LibrarySet::kMediaFile,
         five,
         {from + five + "\r\n"}},
        {"ZOLP_DECODER_DIR without a set, then beside the host",
         empty,
         five.c_str(),
         ZOL_LibrarySet::kMediaFile,
         five,
         {passed + empty + "\r\n", from + five + "\r\n"}},
        {"a folder without libswresample is no set for media files",
         four,
         five.c_str(),
         ZOL_LibrarySet::kMediaFile,
         five,
         {passed + four + "\r\n", from + five + "\r\n"}},
        {"but is one for the players",
         four,
         empty.c_str(),
         ZOL_LibrarySet::kVideo,
         four,
         {from + four + "\r\n"}},
        {"neither folder: the system's libraries",
         empty,
         empty2.c_str(),
         ZOL_LibrarySet::kMediaFile,
         "",
         {passed + empty + "\r\n", passed + empty2 + system}},
        {"no folder beside the host",
         "",
         nullptr,
         ZOL_LibrarySet::kVideo,
         "",
         {passed + "(no decoder folder)" + system}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Here "" means that the variable is removed; a variable that is set but empty is covered
        // by the test before.
        if (c.env.empty())
            unsetenv("ZOLP_DECODER_DIR");
        else
            setenv("ZOLP_DECODER_DIR", c.env.c_str(), 1);
        zolp::DebugCapture trace;
        ZOL_H264_Sdk sdk;
        std::string source = "unchanged";
        ASSERT_TRUE(sdk.LoadFoundDecoder(c.beside, c.set, &source)) << trace.text();
        EXPECT_EQ(source, c.source);
        EXPECT_EQ(rule_lines(trace), c.lines) << trace.text();
        // libswresample belongs to the media-file set alone, so a table loaded for kVideo must
        // leave its handle null.
        EXPECT_EQ(sdk.swresample_library != nullptr, c.set == ZOL_LibrarySet::kMediaFile);
        // Loading again from where the rule found the set gives the same set.
        ZOL_H264_Sdk again;
        // The source is handed back as it came, also when it is "", which must again select the
        // system's libraries.
        EXPECT_TRUE(again.LoadFromSource(source, c.set));
        EXPECT_NE(again.OpenDecoder(AV_CODEC_ID_H264), nullptr);
    }
    unsetenv("ZOLP_DECODER_DIR");
}

// A frame that borrows the planes of `picture`.
AVFramePtr frame_of(const ZOL_H264_Sdk& sdk, const ZOL_Picture& picture) {
    // Only pointers and sizes are copied. The frame's buffer references stay unset, so freeing it
    // leaves the planes alone, and `picture` has to outlive it.
    AVFramePtr frame = sdk.MakeFrame();
    for (int i = 0; i < 4; ++i) {
        frame->data[i] = picture.data[i];
        frame->linesize[i] = picture.linesize[i];
    }
    frame->width = picture.width;
    frame->height = picture.height;
    frame->format = picture.format;
    return frame;
}

// Copies the first `bytes` of each row and leaves out any padding up to linesize, so two pictures
// compare equal by their pixels alone. With `reversed` and 21 rows the first row copied is row 20.
std::vector<uint8_t> plane_rows(const ZOL_Picture& p, int plane, int rows, int bytes,
                                bool reversed) {
    std::vector<uint8_t> out;
    for (int r = 0; r < rows; ++r) {
        int row = reversed ? rows - 1 - r : r;
        // The cast makes the offset a pointer-sized product, where int times int could overflow
        // for a large plane.
        const uint8_t* src = p.data[plane] + static_cast<ptrdiff_t>(row) * p.linesize[plane];
        out.insert(out.end(), src, src + bytes);
    }
    return out;
}

TEST(H264SdkConvert, SameFormatCopiesOrFlipsEveryPlaneExactly) {
    ZOL_H264_Sdk sdk;
    ASSERT_TRUE(sdk.LoadDecoder(decoder_dir().c_str()));
    // A fixed seed gives the same pixels in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Rows and used bytes of each plane. For 37x21, BGR24 has 37 * 3 = 111 bytes a row; the chroma
    // planes of YUV420P have (21 + 1) / 2 = 11 rows of (37 + 1) / 2 = 19 bytes.
    struct Plane {
        int rows, bytes;
    };
    struct Case {
        AVPixelFormat format;
        int width, height;
        std::vector<Plane> planes;
    };
    // Odd sizes, so chroma planes have rounded-up rows; the sizes change from case to case, so
    // a scaler kept from the case before would show.
    const Case cases[] = {
        {AV_PIX_FMT_BGR24, 37, 21, {{21, 111}}},
        {AV_PIX_FMT_YUV420P, 37, 21, {{21, 37}, {11, 19}, {11, 19}}},
        {AV_PIX_FMT_BGR24, 64, 48, {{48, 192}}},
    };
    for (const auto& c : cases) {
        for (bool bottom_up : {false, true}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                         (bottom_up ? " bottom-up" : " top-down"));
            ZOL_Picture src, dst;
            ASSERT_TRUE(src.Alloc(sdk, c.width, c.height, c.format));
            ASSERT_TRUE(dst.Alloc(sdk, c.width, c.height, c.format));
            // Fills the whole allocation from the first plane on, padding included; this relies on
            // the planes lying in one block of src.size bytes.
            std::generate(src.data[0], src.data[0] + src.size, [&] { return rng() & 0xFF; });
            AVFramePtr frame = frame_of(sdk, src);
            ASSERT_EQ(sdk.ConvertPicture(dst, frame.get(), c.format, bottom_up), 0);
            for (size_t i = 0; i < c.planes.size(); ++i) {
                const Plane& p = c.planes[i];
                // A bottom-up result is read from its last row upwards, so both directions are
                // compared with the same top-down source. Each plane must be flipped on its own.
                EXPECT_EQ(plane_rows(dst, static_cast<int>(i), p.rows, p.bytes, bottom_up),
                          plane_rows(src, static_cast<int>(i), p.rows, p.bytes, false))
                    << "plane " << i;
            }
        }
    }
    ZOL_Picture dst;
    ASSERT_TRUE(dst.Alloc(sdk, 8, 8, AV_PIX_FMT_BGR24));
    // The destination is valid, so the missing frame is the only reason for the -1.
    EXPECT_EQ(sdk.ConvertPicture(dst, nullptr, AV_PIX_FMT_YUV420P), -1);
}

TEST(H264SdkConvert, NothingIsConvertedWithoutTheLibraries) {
    ZOL_H264_Sdk sdk;
    // Room for 2x2 pixels of BGR24: 2 * 3 = 6 bytes a row, as in linesize, times 2 rows. The
    // arguments are plausible, which leaves the unloaded table as the reason for refusal.
    uint8_t pixels[12] = {0};
    uint8_t* data[4] = {pixels, nullptr, nullptr, nullptr};
    int linesize[4] = {6, 0, 0, 0};
    // Made on the stack because MakeFrame gives null while no libraries are loaded.
    AVFrame frame{};
    EXPECT_EQ(sdk.ConvertPicture(data, linesize, AV_PIX_FMT_BGR24, &frame, AV_PIX_FMT_BGR24, 2, 2),
              -1);
}

// Decodes the whole stream file as one packet and gives the first picture.
AVFramePtr decode_first(const ZOL_H264_Sdk& sdk, AVCodecID codec, std::vector<uint8_t> bytes) {
    std::string error;
    AVCodecContextPtr ctx = sdk.OpenDecoder(codec, &error);
    // Google Test's ASSERT macros return without a value and can't be used in a function that
    // gives one back, so failures are recorded here and the return below does the stopping.
    EXPECT_NE(ctx, nullptr) << error;
    AVFramePtr frame = sdk.MakeFrame();
    if (!ctx || !frame) return frame;
    // Taken before the buffer grows, so the padding isn't counted as stream data.
    int size = static_cast<int>(bytes.size());
    // FFmpeg's readers may run past the end of the input and require zeroed padding there. `bytes`
    // is a copy, so the caller's data keeps its size.
    bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    int r = sdk.DecodeVideo(ctx.get(), bytes.data(), size, frame.get(), true);
    EXPECT_EQ(r, 1) << sdk.ErrorText(r);
    return frame;
}

TEST(H264SdkConvert, DecodedPictureMatchesTheFfmpegToolsBgr24) {
    if (!zolp_test::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg tool";
    ZOL_H264_Sdk sdk;
    ASSERT_TRUE(sdk.LoadDecoder(decoder_dir().c_str()));
    struct Case {
        const char* encoder;
        AVCodecID codec;
        int width, height;
    };
    const Case cases[] = {
        {"libx264", AV_CODEC_ID_H264, 352, 288},
        {"libx265", AV_CODEC_ID_HEVC, 176, 144},
    };
    // An encoder the tool lacks doesn't end the test: the other one is still checked, and the skip
    // at the end names what was left out.
    std::string missing;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoder);
        if (!zolp_test::have_ffmpeg_encoder(c.encoder)) {
            missing += std::string(" ") + c.encoder;
            continue;
        }
        zolp_test::TempDir tmp;
        std::string stream = tmp.file("one.es");
        ASSERT_TRUE(zolp_test::encode_test_stream(c.encoder, c.width, c.height, 1, stream));
        AVFramePtr frame = decode_first(sdk, c.codec, zolp_test::read_all(stream));
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->width, c.width);
        ASSERT_EQ(frame->height, c.height);
        for (bool bottom_up : {true, false}) {
            std::vector<uint8_t> ref =
                zolp_test::reference_bgr24(stream, tmp.file("ref.bgr"), bottom_up);
            ASSERT_EQ(ref.size(), size_t(c.width) * c.height * 3);
            ZOL_Picture picture;
            ASSERT_TRUE(picture.Alloc(sdk, c.width, c.height, AV_PIX_FMT_BGR24));
            // Equal sizes mean that the picture has no padding between rows (352 * 288 * 3 =
            // 304128 bytes for the first case). The loop below depends on it, as it compares byte
            // i with byte i.
            ASSERT_EQ(picture.size, static_cast<int>(ref.size()));
            ASSERT_EQ(sdk.ConvertPicture(picture, frame.get(),
                                         static_cast<AVPixelFormat>(frame->format), bottom_up),
                      0);
            // The largest difference of a single colour byte over the whole picture. A difference
            // of up to 3 out of 255 passes, since the two conversions need not agree to the bit.
            int worst = 0;
            for (size_t i = 0; i < ref.size(); ++i)
                worst = std::max(worst, std::abs(int(picture.data[0][i]) - int(ref[i])));
            EXPECT_LE(worst, 3) << (bottom_up ? "bottom-up" : "top-down");
        }
    }
    // Comes after the loop on purpose: GTEST_SKIP returns at once, and a failure recorded before
    // it still makes the test fail.
    if (!missing.empty()) GTEST_SKIP() << "the ffmpeg tool has no encoder" << missing;
}

TEST(H264SdkDecode, DamagedDataGivesNoPictureAndLeavesTheDecoderUsable) {
    ZOL_H264_Sdk sdk;
    ASSERT_TRUE(sdk.LoadDecoder(decoder_dir().c_str()));
    for (AVCodecID codec : {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC}) {
        AVCodecContextPtr ctx = sdk.OpenDecoder(codec);
        ASSERT_NE(ctx, nullptr);
        AVFramePtr frame = sdk.MakeFrame();
        // Seeded anew for each codec, so both decoders get the same bytes.
        std::mt19937 rng(11);
        std::vector<uint8_t> junk(4096 + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::generate(junk.begin(), junk.begin() + 4096, [&] { return rng() & 0xFF; });
        // The same context takes the junk five times. Zero and negative results both count as no
        // picture; only 1 would mean that one came out.
        for (int i = 0; i < 5; ++i)
            EXPECT_LE(sdk.DecodeVideo(ctx.get(), junk.data(), 4096, frame.get()), 0);
        // A null buffer with a length and a null context are wrong calls, so here the answer must
        // be negative and 0 is not enough.
        EXPECT_LT(sdk.DecodeVideo(ctx.get(), nullptr, 10, frame.get()), 0);
        EXPECT_LT(sdk.DecodeVideo(nullptr, junk.data(), 10, frame.get()), 0);
    }
}

}  // namespace

namespace {

// Every player loads the decoder: a complete set, once loaded, stays mapped, so later players
// neither pay for loading it again nor lose the system libraries' start-up memory each time.
TEST(H264SdkLoad, ACompleteSetStaysMappedAfterItsTableIsUnloaded) {
    {
        ZOL_H264_Sdk sdk;
        ASSERT_TRUE(sdk.LoadDecoder(decoder_dir().c_str()));
        // Empties this table only; the checks after the block show that the libraries stay in the
        // process although no table refers to them.
        sdk.UnloadDecoder();
        EXPECT_FALSE(sdk.IsLoaded());
    }
    EXPECT_TRUE(ZOL_H264_Sdk::IsSetPinned());
    EXPECT_TRUE(zolp_test::process_holds(kAvcodec));
    EXPECT_TRUE(zolp_test::process_holds(kAvformat));
    // A later set that does not check out still leaves its table empty.
    zolp_test::TempDir tmp;
    std::string dir = make_decoder_dir(tmp, kSwscale, "");
    ZOL_H264_Sdk other;
    // The set kept in the process must not stand in for the file missing from this folder. The
    // three libraries that are present don't count either: the handle and the function pointer of
    // avcodec have to be null again.
    EXPECT_FALSE(other.LoadDecoder(dir.c_str()));
    EXPECT_FALSE(other.IsLoaded());
    EXPECT_EQ(other.avcodec_library, nullptr);
    EXPECT_EQ(other.avcodec_send_packet, nullptr);
}

}  // namespace
