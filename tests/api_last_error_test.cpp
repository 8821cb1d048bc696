// ZOLP_GetLastError: each call a user can mend the failure of says why it failed, with a code
// and a text, on the thread that made it; a success clears it, and no answer changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

namespace zw = zolp::writer;

// One reading of the calling thread's last error. The text is held as a std::string, so it stays
// as read when a later library call changes the reason.
struct LastError {
    int code;
    std::string text;
};

LastError last_error() {
    // The buffer starts with a word no test expects: a call that wrote no text would leave
    // "unchanged" and fail the comparisons with "". At 512 bytes it holds 511 characters and the
    // closing zero.
    char text[512] = "unchanged";
    const int code = ZOLP_GetLastError(text, sizeof(text));
    return {code, text};
}

// Breaks seconds since 1970 into calendar fields in UTC. struct tm counts years from 1900 and
// months from 0, hence the two additions: 1700000000 gives tm_year 123 and tm_mon 10, which become
// 2023-11-14 22:13:20.
COleDateTime utc_fields(uint32_t t) {
    const time_t tt = static_cast<time_t>(t);
    struct tm f;
    gmtime_r(&tt, &f);
    return COleDateTime(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
}

// SetUp sets no start time in its spec, so this value has to agree with the one the writer uses by
// itself. The ranges and clip times below are offsets from it.
constexpr uint32_t kStart = 1700000000u;  // the block file's first second, UTC

// Gives each test its own folder with a block file, open as handle_, and a recording of the same
// media that is left unopened. Tests may therefore remove or add files without touching one
// another.
class LastErrorTest : public ::testing::Test {
protected:
    // Runs once, before the suite's first test, and changes the time zone of the whole process.
    static void SetUpTestSuite() {
        // The clip's times are local: this suite's local clock is UTC.
        setenv("TZ", "UTC", 1);
        // Makes the C library read the new TZ value now; conversions such as localtime_r need not
        // look at it again by themselves.
        tzset();
    }
    void SetUp() override {
        block_ = dir_.file("drive.tmm");
        zw::BlockSpec spec;
        spec.media.width = 176;
        spec.media.height = 144;
        spec.media.frame_count = 100;
        spec.media.audio = zw::AudioKind::kNone;
        ASSERT_TRUE(zw::write_block_file(block_, spec, nullptr));
        rec_ = dir_.file("rec.tmm");
        zw::RecordingSpec rspec;
        rspec.media = spec.media;
        ASSERT_TRUE(zw::write_recording(rec_, rspec, nullptr));
        // The handle comes back through the second argument, and the answer 1 tells success; both
        // are checked because the tests build on an open file.
        ASSERT_EQ(ZOLP_OpenBlockFile(block_.c_str(), handle_, 0, nullptr, nullptr), 1);
        ASSERT_NE(handle_, 0);
    }
    void TearDown() override {
        // TearDown also runs after a SetUp that stopped early, when handle_ may still be 0. The
        // file is closed here while dir_ still exists, since members are destroyed later.
        if (handle_ != 0) ZOLP_CloseFile(handle_);
    }

    zolp_test::TempDir dir_;
    std::string block_, rec_;
    long handle_ = 0;
};

// Runs a table of failing calls, each preceded by a successful export, and compares the code and
// part of the text left by each.
TEST_F(LastErrorTest, EachFailureSaysWhyAndASuccessClearsIt) {
    // The folder "no such folder" is not created, so adding ".mp4" or ".tmm" to this gives an
    // output path whose parent is missing.
    const std::string missing_dir = dir_.file("no such folder/out");
    // Two seconds apart and in order; the clip case that ends first passes the same pair swapped.
    COleDateTime key0 = utc_fields(kStart), later = utc_fields(kStart + 2);
    // Failure has no common value: the track and contact sheet exports answer -1, the others here
    // 0. Each entry therefore makes its own comparison and hands back a plain bool.
    const struct {
        const char* what;
        std::function<bool()> fails;  // makes the call; true when it answered failure
        int code;
        std::string says;
    } cases[] = {
        {"export onto its input",
         [&] { return ZOLP_ExportMp4(handle_, block_.c_str(), 0, 0, nullptr, nullptr) == 0; },
         ZOLP_ERROR_OUTPUT, block_ + " is one of the files read"},
        {"export outside the file's times",
         [&] {
             // The bounds are in the right order and lie past the file's end, so the expected
             // reason is an empty range and not a bad argument.
             return ZOLP_ExportMp4(handle_, dir_.file("a.mp4").c_str(), kStart + 100, kStart + 200,
                                   nullptr, nullptr) == 0;
         },
         ZOLP_ERROR_NOTHING, "no picture lies in the range"},
        {"export of a range that ends first",
         [&] {
             return ZOLP_ExportMp4(handle_, dir_.file("a.mp4").c_str(), kStart + 2, kStart + 1,
                                   nullptr, nullptr) == 0;
         },
         ZOLP_ERROR_ARGUMENT, "the range ends before it starts"},
        {"export into a missing folder",
         [&] {
             // The range 0, 0 is the one the successful export in the loop uses, which leaves the
             // missing folder as the cause.
             return ZOLP_ExportMp4(handle_, (missing_dir + ".mp4").c_str(), 0, 0, nullptr,
                                   nullptr) == 0;
         },
         ZOLP_ERROR_OUTPUT, "No such file or directory"},
        {"export of no handle",
         [&] {
             return ZOLP_ExportMp4(12345, dir_.file("a.mp4").c_str(), 0, 0, nullptr, nullptr) == 0;
         },
         ZOLP_ERROR_HANDLE, "no open handle 12345"},
        {"track of a file without one",
         [&] {
             return ZOLP_ExportTrack(handle_, dir_.file("t.gpx").c_str(), ZOLP_TRACK_GPX,
                                     nullptr) == -1;
         },
         ZOLP_ERROR_NOTHING, block_ + " has no position track"},
        {"track in an unknown format",
         [&] { return ZOLP_ExportTrack(handle_, dir_.file("t.x").c_str(), 9, nullptr) == -1; },
         ZOLP_ERROR_ARGUMENT, "unknown track format 9"},
        {"track text in an unknown format",
         [&] { return ZOLP_GetTrackText(handle_, -1, nullptr, 0) == 0; }, ZOLP_ERROR_ARGUMENT,
         "unknown track format -1"},
        {"sheet every 0 seconds",
         [&] { return ZOLP_ExportContactSheet(handle_, dir_.file("s.png").c_str(), 0, 3) == -1; },
         ZOLP_ERROR_ARGUMENT, "every_seconds must be 1 or more"},
        {"sheet onto its input",
         [&] { return ZOLP_ExportContactSheet(handle_, block_.c_str(), 1, 3) == -1; },
         ZOLP_ERROR_OUTPUT, block_ + " is one of the files read"},
        {"clip onto its source",
         [&] { return ZOLP_ClipFile(handle_, block_.c_str(), &key0, &later) == 0; },
         ZOLP_ERROR_OUTPUT, block_ + " is one of the files read"},
        {"clip that ends first",
         [&] { return ZOLP_ClipFile(handle_, dir_.file("c.tmm").c_str(), &later, &key0) == 0; },
         ZOLP_ERROR_ARGUMENT, "the clip ends before it starts"},
        {"clip into a missing folder",
         [&] { return ZOLP_ClipFile(handle_, (missing_dir + ".tmm").c_str(), &key0, &later) == 0; },
         ZOLP_ERROR_OUTPUT, "cannot create a file in " + dir_.file("no such folder")},
        {"open of a missing file",
         [&] { return ZOLP_OpenFile(dir_.file("gone.tmm").c_str(), nullptr, nullptr) == 0; },
         ZOLP_ERROR_INPUT, "cannot open " + dir_.file("gone.tmm") + ": No such file or directory"},
        {"open of a folder",
         [&] {
             // A local handle, so that the fixture's handle_ keeps its open file.
             long h = 0;
             // The folder's name ends in .tmm, so the name itself gives no ground for refusal and
             // the expected reason is that it is a directory.
             mkdir(dir_.file("d.tmm").c_str(), 0700);
             return ZOLP_OpenBlockFile(dir_.file("d.tmm").c_str(), h, 0, nullptr, nullptr) == 0;
         },
         ZOLP_ERROR_INPUT, dir_.file("d.tmm") + " is a directory"},
        {"compressed open of a recording",
         [&] {
             // The recording is a well-formed file of the wrong kind, which separates this reason
             // from a missing or unreadable one.
             long h = 0;
             return ZOLP_OpenBlockFileByCompress(rec_.c_str(), h, 0, nullptr, nullptr) == 0;
         },
         ZOLP_ERROR_INPUT, rec_ + " is not a block file"},
        {"open of another name",
         [&] { return ZOLP_OpenFile(dir_.file("clip.avi").c_str(), nullptr, nullptr) == 0; },
         ZOLP_ERROR_INPUT, "ends neither in .tmm"},
    };
    for (const auto& c : cases) {
        // A success before each: the reason left is the failed call's own.
        ASSERT_EQ(ZOLP_ExportMp4(handle_, dir_.file("ok.mp4").c_str(), 0, 0, nullptr, nullptr), 1);
        const LastError cleared = last_error();
        EXPECT_EQ(cleared.code, ZOLP_ERROR_NONE) << c.what;
        EXPECT_EQ(cleared.text, "") << c.what;
        ASSERT_TRUE(c.fails()) << c.what;
        // Read straight after the failing call, because another library call on this thread could
        // replace the reason.
        const LastError e = last_error();
        EXPECT_EQ(e.code, c.code) << c.what << ": " << e.text;
        // Looks for a part of the text, since the full message may carry more around it, such as a
        // path.
        EXPECT_NE(e.text.find(c.says), std::string::npos) << c.what << ": " << e.text;
    }
    // Nothing was left behind by the failures.
    struct stat st;
    // Three of the cases name a.mp4 as their output and one names c.tmm; stat answering other than
    // 0 shows that neither exists.
    EXPECT_NE(stat(dir_.file("a.mp4").c_str(), &st), 0);
    EXPECT_NE(stat(dir_.file("c.tmm").c_str(), &st), 0);
}

// The stream calls say why a stream cannot be opened or a part of it made, and a stream made
// or written clears the reason; a write its callback stops is no failure.
TEST_F(LastErrorTest, StreamsSayWhyTheyCannotBeMadeOrWritten) {
    // The callback's answer steers the write: 1 lets it go on, 0 stops it.
    const auto keep = [](const unsigned char*, int, void*) { return 1; };
    const auto stop = [](const unsigned char*, int, void*) { return 0; };
    // A second block file, because one case removes its file while the others still need the
    // fixture's for their successful calls.
    const std::string moved = dir_.file("moved.tmm");
    zw::BlockSpec spec;
    spec.media.width = 176;
    spec.media.height = 144;
    spec.media.frame_count = 100;
    ASSERT_TRUE(zw::write_block_file(moved, spec, nullptr));
    long moved_handle = 0;
    ASSERT_EQ(ZOLP_OpenBlockFile(moved.c_str(), moved_handle, 0, nullptr, nullptr), 1);
    // Opened while the file still exists, so the later failure comes from writing the fragment and
    // not from opening the stream.
    const long moved_stream = ZOLP_OpenStream(moved_handle, 0, 0);
    ASSERT_NE(moved_stream, 0);
    const long stream = ZOLP_OpenStream(handle_, 0, 0);
    ASSERT_NE(stream, 0);
    EXPECT_EQ(last_error().code, ZOLP_ERROR_NONE);
    const struct {
        const char* what;
        std::function<bool()> fails;
        int code;
        std::string says;
    } cases[] = {
        {"stream of no handle", [] { return ZOLP_OpenStream(12345, 0, 0) == 0; }, ZOLP_ERROR_HANDLE,
         "no open handle 12345"},
        {"stream of a range before the file",
         [&] { return ZOLP_OpenStream(handle_, kStart - 200, kStart - 100) == 0; },
         ZOLP_ERROR_NOTHING, "no picture lies in the range"},
        {"stream of a range after the file",
         [&] { return ZOLP_OpenStream(handle_, kStart + 1000, 0) == 0; }, ZOLP_ERROR_NOTHING,
         "no picture lies in the range"},
        {"stream of a range that ends first",
         [&] { return ZOLP_OpenStream(handle_, kStart + 2, kStart + 1) == 0; }, ZOLP_ERROR_ARGUMENT,
         "the range ends before it starts"},
        {"init of no stream", [&] { return ZOLP_WriteStreamInit(987654, keep, nullptr) == 0; },
         ZOLP_ERROR_HANDLE, "no open stream 987654"},
        {"fragment without a callback",
         [&] { return ZOLP_WriteStreamFragment(stream, 0, nullptr, nullptr) == 0; },
         ZOLP_ERROR_ARGUMENT, "no write callback"},
        {"fragment past the last",
         [&] { return ZOLP_WriteStreamFragment(stream, 99, keep, nullptr) == 0; },
         ZOLP_ERROR_ARGUMENT, "no such fragment"},
        {"fragment before the first",
         [&] { return ZOLP_WriteStreamFragment(stream, -1, keep, nullptr) == 0; },
         ZOLP_ERROR_ARGUMENT, "no such fragment"},
        {"fragment of a file removed since",
         [&] {
             // The handle and stream on this file are still open when it is removed. This is the
             // last entry, and no other uses moved_stream.
             std::remove(moved.c_str());
             return ZOLP_WriteStreamFragment(moved_stream, 0, keep, nullptr) == 0;
         },
         ZOLP_ERROR_INPUT, "no longer reads as it did"},
    };
    for (const auto& c : cases) {
        // Writing fragment 0 is the success that clears the previous case's reason, so a stale one
        // cannot satisfy the checks below.
        ASSERT_EQ(ZOLP_WriteStreamFragment(stream, 0, keep, nullptr), 1) << c.what;
        EXPECT_EQ(last_error().code, ZOLP_ERROR_NONE) << c.what;
        ASSERT_TRUE(c.fails()) << c.what;
        const LastError e = last_error();
        EXPECT_EQ(e.code, c.code) << c.what << ": " << e.text;
        EXPECT_NE(e.text.find(c.says), std::string::npos) << c.what << ": " << e.text;
    }
    // Stopped by its callback: -1, and no reason left.
    ASSERT_TRUE(ZOLP_OpenStream(12345, 0, 0) == 0);
    // The failed open just before left a reason, so finding none afterwards shows that the stopped
    // write cleared it. Its -1 is distinct from the 0 of a failure.
    EXPECT_EQ(ZOLP_WriteStreamInit(stream, stop, nullptr), -1);
    EXPECT_EQ(last_error().code, ZOLP_ERROR_NONE);
    // Streams are closed before the handles they were opened from; the fixture's handle follows in
    // TearDown.
    EXPECT_EQ(ZOLP_CloseStream(stream), 1);
    EXPECT_EQ(ZOLP_CloseStream(moved_stream), 1);
    ZOLP_CloseFile(moved_handle);
}

TEST_F(LastErrorTest, EachThreadKeepsItsOwnAndTheTextIsCutWhole) {
    ASSERT_EQ(ZOLP_ExportContactSheet(handle_, block_.c_str(), 1, 3), -1);
    // Starts at -1, so the check for ZOLP_ERROR_NONE passes only if the thread really filled it
    // in.
    LastError other{-1, ""};
    // join() finishes before other is read, which makes the capture by reference sound.
    std::thread([&] { other = last_error(); }).join();
    EXPECT_EQ(other.code, ZOLP_ERROR_NONE);
    EXPECT_EQ(other.text, "");
    // The other thread's reading has not disturbed this one's reason, and reading does not use it
    // up: the calls below get the same code again.
    const LastError mine = last_error();
    EXPECT_EQ(mine.code, ZOLP_ERROR_OUTPUT);
    // A short buffer gets the text's start and its zero; a null one the code alone.
    char four[4] = {'x', 'x', 'x', 'x'};
    // Four bytes hold three characters and the zero. The array is filled with 'x', so the zero has
    // to come from the call.
    EXPECT_EQ(ZOLP_GetLastError(four, sizeof(four)), ZOLP_ERROR_OUTPUT);
    EXPECT_EQ(std::string(four), mine.text.substr(0, 3));
    EXPECT_EQ(ZOLP_GetLastError(nullptr, 0), ZOLP_ERROR_OUTPUT);
    // A text of several-byte characters is cut before a character, never inside one.
    const std::string wide = dir_.file("\xE8\xBD\xA6.tmm");  // U+8F66
    long h = 0;
    // The file was not created, so the open fails and its message carries the path with the
    // three-byte character.
    ASSERT_EQ(ZOLP_OpenBlockFile(wide.c_str(), h, 0, nullptr, nullptr), 0);
    const std::string full = last_error().text;
    // 0xE8 is the character's first byte, so at is the length of the text before it. The check
    // that follows matters because npos + 3 would wrap round to a size of 2.
    const size_t at = full.find('\xE8');
    ASSERT_NE(at, std::string::npos) << full;
    // If at is 20, the buffer has 23 bytes: 22 for text and one for the zero. A plain cut would
    // keep two of the character's three bytes; the expected result is the 20 bytes before it.
    std::vector<char> cut(at + 3, 'x');  // room for the text up to the character's second byte
    ZOLP_GetLastError(cut.data(), static_cast<int>(cut.size()));
    EXPECT_EQ(std::string(cut.data()), full.substr(0, at));
}

}  // namespace
