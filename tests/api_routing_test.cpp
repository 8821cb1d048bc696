// Routing of the calls on a handle: fallback values for handles that name no open back end,
// the trace line of every export, and values passed through from an open recording.
//
// The tests read the library's trace lines from a file (support/trace_child.h).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "api/routing.h"
#include "api_fixture.h"
#include "playsdk/player/media_file_handle.h"
#include "support/temp_dir.h"
#include "support/trace_child.h"

namespace {

using zolp_test::trace_of;

// One row of the table that drives the fallback test: `run` makes a single call on the given
// handle and widens its result to double, so that calls with different return types fit one loop.
// The loop runs each row inside trace_of for every kind of dead or forged handle, then compares
// both the result and the captured trace text with the row. A new call on a handle is covered by
// adding a row.
struct Call {
    const char* name;
    std::string trace;  // its trace line; empty for the call that writes none
    std::function<double(long)> run;
    double fallback;  // for a handle that names no open back end
};

// Every call on a handle, with the value it gives when the handle reaches no back end.
std::vector<Call> handle_calls() {
    // Builds the exact text expected, for example "ZOLP_Play()" followed by CR and LF. The
    // ZOLP_GetCurTime row passes an empty string instead, so any trace from that call fails the
    // test.
    auto line = [](const char* name) { return std::string(name) + "()\r\n"; };
    // The fallback is 0 in each row but ZOLP_GetEcrType's, which gives 9. ZOLP_GetChannel has no
    // row because it answers 1 for these nonzero handles; it has a test of its own below.
    return {
        {"ZOLP_Play", line("ZOLP_Play"), [](long h) { return ZOLP_Play(h, nullptr); }, 0},
        {"ZOLP_Pause", line("ZOLP_Pause"), [](long h) { return ZOLP_Pause(h, 1); }, 0},
        {"ZOLP_GetPicture", line("ZOLP_GetPicture"),
         [](long h) { return ZOLP_GetPicture(h, "snap.bmp"); }, 0},
        {"ZOLP_PlaySound", line("ZOLP_PlaySound"), [](long h) { return ZOLP_PlaySound(h); }, 0},
        {"ZOLP_StopSound", line("ZOLP_StopSound"), [](long h) { return ZOLP_StopSound(h); }, 0},
        {"ZOLP_SetVolume", line("ZOLP_SetVolume"), [](long h) { return ZOLP_SetVolume(h, 0xFFFF); },
         0},
        {"ZOLP_Refresh", line("ZOLP_Refresh"), [](long h) { return ZOLP_Refresh(h); }, 0},
        {"ZOLP_GetIFrames", line("ZOLP_GetIFrames"),
         [](long h) { return double(ZOLP_GetIFrames(h)); }, 0},
        {"ZOLP_GetStartTime", line("ZOLP_GetStartTime"),
         [](long h) { return double(ZOLP_GetStartTime(h)); }, 0},
        {"ZOLP_GetEndTime", line("ZOLP_GetEndTime"),
         [](long h) { return double(ZOLP_GetEndTime(h)); }, 0},
        {"ZOLP_GetCurTime", "", [](long h) { return double(ZOLP_GetCurTime(h)); }, 0},
        {"ZOLP_GetPlayedTime", line("ZOLP_GetPlayedTime"),
         [](long h) { return double(ZOLP_GetPlayedTime(h)); }, 0},
        {"ZOLP_GetFileTime", line("ZOLP_GetFileTime"),
         [](long h) { return double(ZOLP_GetFileTime(h)); }, 0},
        {"ZOLP_GetFileTime(&,&)", line("ZOLP_GetFileTime"),
         [](long h) {
             // Starting from 7 rather than 0 makes a stray write of zero visible.
             unsigned int start = 7, end = 7;
             int r = ZOLP_GetFileTime(h, start, end);
             // Nothing is written through the references when no back end answers.
             EXPECT_EQ(start, 7u);
             EXPECT_EQ(end, 7u);
             return double(r);
         },
         0},
        {"ZOLP_GetCurChannel", line("ZOLP_GetCurChannel"),
         [](long h) { return double(ZOLP_GetCurChannel(h)); }, 0},
        {"ZOLP_GetWidth", line("ZOLP_GetWidth"), [](long h) { return double(ZOLP_GetWidth(h)); },
         0},
        {"ZOLP_GetHeight", line("ZOLP_GetHeight"), [](long h) { return double(ZOLP_GetHeight(h)); },
         0},
        {"ZOLP_GetEcrType", line("ZOLP_GetEcrType"),
         [](long h) { return double(ZOLP_GetEcrType(h)); }, 9},
        {"ZOLP_GetBuildIndex", line("ZOLP_GetBuildIndex"),
         [](long h) { return double(ZOLP_GetBuildIndex(h)); }, 0.0},
        {"ZOLP_OneByOneBack", line("ZOLP_OneByOneBack"),
         [](long h) { return ZOLP_OneByOneBack(h); }, 0},
        {"ZOLP_Stop", line("ZOLP_Stop"), [](long h) { return ZOLP_Stop(h); }, 0},
        {"ZOLP_CloseFile", line("ZOLP_CloseFile"), [](long h) { return ZOLP_CloseFile(h); }, 0},
    };
}

// Handles are passed as long, so an address survives the conversion only where long is as wide as
// a pointer, as on 64-bit Linux.
long long_of(const void* p) {
    return static_cast<long>(reinterpret_cast<intptr_t>(p));
}

// Laid out like a handle record, pointing at bytes that are no back end: following it would
// read garbage or crash.
struct ForgedRecord {
    void* object;
    int32_t type;
};
unsigned char g_garbage[4096];
// The two forged records share the same bytes and differ only in the type value, so a lookup that
// trusted the type would be led down either route.
ForgedRecord g_forged_recording = {g_garbage, 2};
ForgedRecord g_forged_media = {g_garbage, 1};
// Only its address is used: readable memory that no open call ever returned.
int g_never_issued = 0;

// Gives each test its own temporary directory and a way to open a small recording in it.
class RoutingTest : public ::testing::Test {
protected:
    zolp_test::TempDir dir_;

    // Uses EXPECT because gtest's ASSERT macros need a function returning void. On failure the
    // caller therefore still gets a value, possibly 0, and has to check it or the result of the
    // close. Each call writes the same path again; the tests here end one handle before they open
    // the next.
    long open_recording() {
        const std::string path = dir_.file("two_key_frames.tmm");
        EXPECT_TRUE(zolp_test::write_two_key_frames(path));
        long h = ZOLP_OpenFile(path.c_str(), nullptr, nullptr);
        EXPECT_NE(h, 0);
        return h;
    }
};

TEST_F(RoutingTest, HandlesThatNameNoOpenBackEndGiveEachCallsFallbackAndItsTraceLineOnly) {
    // The array starts as zeros, which could pass for null pointers. The fill makes whatever is
    // read through a forged record a nonzero, meaningless value.
    std::memset(g_garbage, 0x5A, sizeof(g_garbage));
    const long closed = open_recording();
    ASSERT_EQ(ZOLP_CloseFile(closed), 1);
    // This open may be handed the address the first handle had. That does no harm, as both are
    // ended before the loop and nothing is opened inside it, so neither value can come to name a
    // live handle.
    const long stopped = open_recording();
    ASSERT_EQ(ZOLP_Stop(stopped), 1);

    struct Handle {
        const char* what;
        long value;
    };
    const Handle handles[] = {
        {"0", 0},
        {"closed with ZOLP_CloseFile", closed},
        {"ended with ZOLP_Stop", stopped},
        {"never issued", long_of(&g_never_issued)},
        {"small number", 1},
        {"minus one", -1},
        {"forged recording record", long_of(&g_forged_recording)},
        {"forged media-file record", long_of(&g_forged_media)},
    };
    for (const Handle& h : handles) {
        for (const Call& c : handle_calls()) {
            // No row has -1 as its fallback, so a result that was never assigned cannot pass.
            double got = -1;
            const std::string trace = trace_of([&] { got = c.run(h.value); });
            EXPECT_EQ(got, c.fallback) << c.name << " on " << h.what;
            // The whole trace is compared, so an extra line fails as well as a missing one.
            EXPECT_EQ(trace, c.trace) << c.name << " on " << h.what;
        }
    }
}

TEST_F(RoutingTest, OpenCloseAndAnalyseWriteTheirTraceLineFirst) {
    const std::string missing = dir_.file("missing.tmm");
    // Serves only as the out-reference for the open calls; its value is not checked.
    long h = 5;
    struct Case {
        std::string line;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"ZOLP_OpenFile()\r\n", [] { ZOLP_OpenFile("clip.dat", nullptr, nullptr); }},
        {"ZOLP_OpenFile()\r\n", [&] { ZOLP_OpenFile("clip.dat", h, nullptr, nullptr); }},
        {"ZOLP_OpenBlockFile()\r\n",
         [&] { ZOLP_OpenBlockFile("clip.dat", h, 1, nullptr, nullptr); }},
        {"ZOLP_SetPlayCallBack()\r\n", [] { ZOLP_SetPlayCallBack(0, nullptr, nullptr); }},
        {"ZOLP_CloseFile()\r\n", [] { ZOLP_CloseFile(0); }},
        {"ZOLP_AnalyseFile()\r\n", [&] { ZOLP_AnalyseFile(missing.c_str()); }},
        {"ZOLP_GetChannel()\r\n", [] { ZOLP_GetChannel(0); }},
    };
    for (const Case& c : cases) {
        const std::string trace = trace_of(c.run);
        // Only the start is compared, since these calls may write more lines after their own. If
        // the trace is shorter, substr returns what there is and the comparison fails, without
        // throwing.
        EXPECT_EQ(trace.substr(0, c.line.size()), c.line) << c.line;
    }
}

TEST_F(RoutingTest, AnOpenRecordingAnswersWithItsOwnValues) {
    const long h = open_recording();
    ASSERT_NE(h, 0);
    const uint32_t t0 = zolp_test::kFixtureStart;
    struct Case {
        const char* name;
        std::function<double()> run;
        double expected;
    };
    // The expected values are small or fit in 32 bits, which a double holds exactly, so plain
    // equality is enough. The last two rows match what a dead handle may give too: ZOLP_GetChannel
    // is 1 for any nonzero value tried here, and ZOLP_OneByOneBack is 0 even on an open recording.
    const Case cases[] = {
        {"ZOLP_GetIFrames", [&] { return double(ZOLP_GetIFrames(h)); }, 2},
        {"ZOLP_GetStartTime", [&] { return double(ZOLP_GetStartTime(h)); }, double(t0)},
        {"ZOLP_GetEndTime", [&] { return double(ZOLP_GetEndTime(h)); }, double(t0 + 10)},
        {"ZOLP_GetFileTime", [&] { return double(ZOLP_GetFileTime(h)); }, 10},
        {"ZOLP_GetWidth", [&] { return double(ZOLP_GetWidth(h)); }, 352},
        {"ZOLP_GetHeight", [&] { return double(ZOLP_GetHeight(h)); }, 288},
        {"ZOLP_GetEcrType", [&] { return double(ZOLP_GetEcrType(h)); }, 8},
        {"ZOLP_GetBuildIndex", [&] { return double(ZOLP_GetBuildIndex(h)); }, 1.0},
        {"ZOLP_GetChannel", [&] { return double(ZOLP_GetChannel(h)); }, 1},
        {"ZOLP_OneByOneBack", [&] { return double(ZOLP_OneByOneBack(h)); }, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;

    unsigned int start = 0, end = 0;
    // This overload returns a success flag and hands the times back by reference, whereas the
    // one-argument form returns the length, 10 seconds here.
    EXPECT_EQ(ZOLP_GetFileTime(h, start, end), 1);
    EXPECT_EQ(start, t0);
    EXPECT_EQ(end, t0 + 10);
    EXPECT_EQ(ZOLP_CloseFile(h), 1);
}

TEST(GetChannel, OneForEveryNonzeroValueWithoutLookingItUp) {
    // The never-issued and forged values get fallbacks from the calls in the table above, yet 1
    // here: the answer depends only on the value being nonzero.
    const std::pair<long, long> cases[] = {
        {0, 0}, {1, 1}, {-1, 1}, {long_of(&g_never_issued), 1}, {long_of(&g_forged_recording), 1}};
    for (const auto& [handle, expected] : cases) EXPECT_EQ(ZOLP_GetChannel(handle), expected);
}

// The time conversion of the media-file route (ZOLP_GetEndTime uses the whole length).
TEST(MediaFileTimes, FractionOfTheLengthInWholeSecondsTruncated) {
    struct Case {
        double fraction;
        double duration_ms;
        unsigned long seconds;
    };
    // Seconds are fraction * milliseconds / 1000, cut off and not rounded: 59999 ms gives 59, and
    // 0.999 of 1000 ms gives 0. A negative length or a NaN fraction gives 0. So does 1e20 ms,
    // which is 1e17 seconds and too many for 32 bits; it is not clamped to the maximum. The last
    // row is the largest 32-bit count, and it still comes through whole.
    const Case cases[] = {
        {0.5, 60000, 30},
        {1.0, 60000, 60},
        {1.0, 59999, 59},
        {0.0, 60000, 0},
        {0.5, 0, 0},
        {1.0, -5000, 0},
        {std::nan(""), 60000, 0},
        {1.0, 1e20, 0},
        {0.999, 1000, 0},
        {1.0, 4294967295000.0, 4294967295ul},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zolp::player::MediaSeconds(c.fraction, c.duration_ms), c.seconds)
            << c.fraction << " of " << c.duration_ms << " ms";
}

TEST_F(RoutingTest, OnlyOneOfTwoConcurrentClosesOfAHandleSucceeds) {
    // How the two threads interleave varies from run to run, so the race is repeated on a fresh
    // handle each round.
    for (int round = 0; round < 20; ++round) {
        const long h = open_recording();
        ASSERT_NE(h, 0);
        std::atomic<int> go{0};
        // Each thread writes only its own element and the test reads them after the joins, so
        // plain ints suffice.
        int results[2] = {-1, -1};
        std::thread a([&] {
            while (go.load() == 0) std::this_thread::yield();
            results[0] = ZOLP_CloseFile(h);
        });
        std::thread b([&] {
            while (go.load() == 0) std::this_thread::yield();
            results[1] = ZOLP_Stop(h);
        });
        // Both threads spin until this store, so that neither call gets a head start from its
        // thread being created first.
        go.store(1);
        a.join();
        b.join();
        // The winner returns 1 and the other gets the dead-handle value 0. A sum of 2 would mean
        // the handle was ended twice, and 0 that neither call ended it.
        EXPECT_EQ(results[0] + results[1], 1) << "round " << round;
    }
}

}  // namespace

// The tests need their own main because the helper sets up the trace file that trace_of reads
// from.
int main(int argc, char** argv) {
    return zolp_test::run_tests_with_trace_file(argc, argv);
}
