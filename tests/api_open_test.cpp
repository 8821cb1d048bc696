// Opening files through the public interface: the file kind chosen by the path's ending, both
// result forms, failed opens that leave nothing behind, long paths, closing, and the analysis
// report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ZOLPlaySDK.h"
#include "api_fixture.h"
#include "support/temp_dir.h"
#include "writer/zolp_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr long kUntouched = 0x5EED;

enum class Outcome {
    kOpened,    // value form: a handle; reference form: 1 and a handle
    kRejected,  // value form: 0; reference form: 1 and handle 0
    kFailed,    // value form: 0; reference form: 0, handle left as it was
};

class OpenTest : public ::testing::Test {
protected:
    zolp_test::TempDir dir_;

    std::string recording(const std::string& name) {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(zolp_test::write_two_key_frames(path));
        return path;
    }

    // A path of exactly `length` characters naming a file of `name` in nested directories.
    std::string path_of_length(size_t length, const std::string& name) {
        std::string dir = dir_.path();
        while (dir.size() + 1 + name.size() < length) {
            const size_t room = length - dir.size() - 1 - name.size();
            // Leave no gap of a single character: it could not hold "/" plus a name.
            size_t part = std::min<size_t>(100, room - 1);
            if (room - 1 - part == 1) --part;
            dir += "/" + std::string(part, 'd');
            fs::create_directories(dir);
        }
        const std::string path = dir + "/" + name;
        EXPECT_EQ(path.size(), length);
        EXPECT_TRUE(zolp_test::write_two_key_frames(path));
        return path;
    }

    // Opens with both forms and checks the outcome; closes what opened.
    void expect_open(const char* path, Outcome outcome, const std::string& what) {
        const long value = ZOLP_OpenFile(path, nullptr, nullptr);
        EXPECT_EQ(value != 0, outcome == Outcome::kOpened) << what;
        EXPECT_EQ(ZOLP_CloseFile(value), value != 0 ? 1 : 0) << what;

        long handle = kUntouched;
        const int result = ZOLP_OpenFile(path, handle, nullptr, nullptr);
        EXPECT_EQ(result, outcome == Outcome::kFailed ? 0 : 1) << what;
        switch (outcome) {
            case Outcome::kOpened:
                EXPECT_NE(handle, 0) << what;
                EXPECT_NE(handle, kUntouched) << what;
                EXPECT_EQ(ZOLP_CloseFile(handle), 1) << what;
                break;
            case Outcome::kRejected:
                EXPECT_EQ(handle, 0) << what;
                break;
            case Outcome::kFailed:
                EXPECT_EQ(handle, kUntouched) << what;
                break;
        }
    }
};

TEST_F(OpenTest, TheLastFourCharactersOfThePathChooseTheBackEnd) {
    // Every file but the missing one holds the same valid recording: only the name decides.
    struct Case {
        const char* name;  // in the test directory; null for the paths below
        bool write;
        Outcome outcome;
    };
    const Case cases[] = {
        {"rec.tmm", true, Outcome::kOpened},       {"REC.TMM", true, Outcome::kOpened},
        {"rec.Tmm", true, Outcome::kOpened},       {"missing.tmm", false, Outcome::kFailed},
        {"rec.nvm", true, Outcome::kFailed},  // the media-file player does not take it
        {"missing.nvm", false, Outcome::kFailed},  {"rec.dat", true, Outcome::kRejected},
        {"rec.tmm.bak", true, Outcome::kRejected}, {"rec.tmmx", true, Outcome::kRejected},
        {"rectmm", true, Outcome::kRejected},
    };
    for (const Case& c : cases) {
        const std::string path = c.write ? recording(c.name) : dir_.file(c.name);
        expect_open(path.c_str(), c.outcome, c.name);
    }
    // Paths too short to carry an ending, the empty path and no path at all.
    for (const char* path : {"tmm", ".tm", "a", ""}) expect_open(path, Outcome::kRejected, path);
    expect_open(nullptr, Outcome::kRejected, "null path");
}

TEST_F(OpenTest, PathsLongerThan259CharactersAreRefusedNotCut) {
    expect_open(path_of_length(259, "rec.tmm").c_str(), Outcome::kOpened, "259 characters");
    expect_open(path_of_length(260, "rec.tmm").c_str(), Outcome::kFailed, "260 characters");
    expect_open(path_of_length(400, "rec.tmm").c_str(), Outcome::kFailed, "400 characters");
    long handle = kUntouched;
    EXPECT_EQ(
        ZOLP_OpenBlockFile(path_of_length(300, "blk.tmm").c_str(), handle, 1, nullptr, nullptr), 0);
    EXPECT_EQ(handle, kUntouched);
    EXPECT_EQ(ZOLP_AnalyseFile(path_of_length(280, "ana.tmm").c_str()), 0);
}

TEST_F(OpenTest, BlockFileOpenFollowsTheSameKindRule) {
    // A recording is not a block file, so the ".tmm" route fails on it.
    struct Case {
        std::string path;
        const char* what;
        int result;
        long handle;
    };
    const Case cases[] = {
        {recording("rec.dat"), "other ending", 1, 0},
        {"", "empty path", 1, 0},
        {dir_.file("missing.tmm"), "missing block file", 0, kUntouched},
        {recording("not_a_block_file.tmm"), "recording given as block file", 0, kUntouched},
        {dir_.file("missing.nvm"), "missing media file", 0, kUntouched},
    };
    for (const Case& c : cases) {
        long handle = kUntouched;
        EXPECT_EQ(ZOLP_OpenBlockFile(c.path.c_str(), handle, 2, nullptr, nullptr), c.result)
            << c.what;
        EXPECT_EQ(handle, c.handle) << c.what;
    }
    long handle = kUntouched;
    EXPECT_EQ(ZOLP_OpenBlockFile(nullptr, handle, 0, nullptr, nullptr), 1);
    EXPECT_EQ(handle, 0);
}

TEST_F(OpenTest, ClosingEndsAHandleOnce) {
    EXPECT_EQ(ZOLP_CloseFile(0), 0);
    EXPECT_EQ(ZOLP_Stop(0), 0);

    const std::string path = recording("rec.tmm");
    // Each way of ending a handle works once; the second call finds the handle dead.
    for (auto end : {ZOLP_CloseFile, ZOLP_Stop}) {
        const long h = ZOLP_OpenFile(path.c_str(), nullptr, nullptr);
        ASSERT_NE(h, 0);
        EXPECT_EQ(end(h), 1);
        EXPECT_EQ(ZOLP_CloseFile(h), 0);
        EXPECT_EQ(ZOLP_Stop(h), 0);
        EXPECT_EQ(ZOLP_GetIFrames(h), 0u);
    }
}

TEST_F(OpenTest, HandlesOfTheSameFileAreIndependent) {
    const std::string path = recording("rec.tmm");
    const long a = ZOLP_OpenFile(path.c_str(), nullptr, nullptr);
    const long b = ZOLP_OpenFile(path.c_str(), nullptr, nullptr);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    EXPECT_NE(a, b);
    ZOLP_SetPlayCallBack(
        a, [](long, unsigned long, void*) {}, nullptr);
    EXPECT_EQ(ZOLP_CloseFile(a), 1);
    EXPECT_EQ(ZOLP_GetIFrames(b), 2u);
    EXPECT_EQ(ZOLP_CloseFile(b), 1);
}

TEST_F(OpenTest, ABlockFileReportsTheChannelItWasOpenedFor) {
    const std::string path = dir_.file("block.tmm");
    zolp::writer::BlockSpec spec;
    spec.media.frame_count = 10;
    zolp::writer::BlockInfo info;
    std::string error;
    ASSERT_TRUE(zolp::writer::write_block_file(path, spec, &info, &error)) << error;

    for (int channel : {0, 3}) {
        long h = kUntouched;
        ASSERT_EQ(ZOLP_OpenBlockFile(path.c_str(), h, channel, nullptr, nullptr), 1);
        ASSERT_NE(h, kUntouched);
        ASSERT_NE(h, 0);
        EXPECT_EQ(ZOLP_GetCurChannel(h), static_cast<unsigned long>(channel));
        EXPECT_EQ(ZOLP_GetEcrType(h), 8);
        EXPECT_EQ(ZOLP_GetWidth(h), 0u);
        EXPECT_EQ(ZOLP_GetHeight(h), 0u);
        EXPECT_EQ(ZOLP_CloseFile(h), 1);
    }
}

// Counts the calls of one play callback and what they carry. Like a viewer's callback it asks
// the library for the current time, also while the handle is being closed.
struct CallbackLog {
    std::atomic<int> calls{0};
    std::atomic<long> last_handle{0};
    std::atomic<unsigned long> last_time{0};
    static void Record(long handle, unsigned long, void* user) {
        auto* log = static_cast<CallbackLog*>(user);
        log->last_handle.store(handle);
        log->last_time.store(ZOLP_GetCurTime(handle));
        log->calls.fetch_add(1);
    }
};

bool wait_for_calls(const CallbackLog& log, int at_least) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log.calls.load() < at_least) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(OpenTest, ThePlayCallbackCarriesTheHandleAndCanBeReplaced) {
    const std::string path = dir_.file("three_seconds.tmm");
    zolp::writer::RecordingSpec spec;
    spec.media.frame_count = 75;
    zolp::writer::RecordingInfo info;
    std::string error;
    ASSERT_TRUE(zolp::writer::write_recording(path, spec, &info, &error)) << error;

    CallbackLog first, second;
    const long h = ZOLP_OpenFile(path.c_str(), &CallbackLog::Record, &first);
    ASSERT_NE(h, 0);
    HWND surface = ZOLP_CreateMemorySurface(176, 144);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(ZOLP_Play(h, surface), 1);
    // From the second picture on, the current time is that of a picture already shown.
    ASSERT_TRUE(wait_for_calls(first, 2));
    EXPECT_EQ(first.last_handle.load(), h);
    EXPECT_GE(first.last_time.load(), spec.start_time);

    ZOLP_SetPlayCallBack(h, &CallbackLog::Record, &second);
    ASSERT_TRUE(wait_for_calls(second, 1));
    EXPECT_EQ(second.last_handle.load(), h);

    EXPECT_EQ(ZOLP_CloseFile(h), 1);
    // Closing has stopped the player: no callback runs afterwards.
    const int first_calls = first.calls.load(), second_calls = second.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(first.calls.load(), first_calls);
    EXPECT_EQ(second.calls.load(), second_calls);
    EXPECT_EQ(ZOLP_DestroyMemorySurface(surface), 1);
}

TEST_F(OpenTest, AnalysisWritesTheReportBesideTheRecording) {
    const std::string path = recording("rec.tmm");
    EXPECT_EQ(ZOLP_AnalyseFile(path.c_str()), 1);
    std::ifstream in(path + ".txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) ++lines;
    EXPECT_EQ(lines, 4);  // one line per valid frame

    EXPECT_EQ(ZOLP_AnalyseFile(dir_.file("missing.tmm").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir_.file("missing.tmm.txt")));
    EXPECT_EQ(ZOLP_AnalyseFile(nullptr), 0);
}

}  // namespace
