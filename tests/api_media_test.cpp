// Media-file handles through the public calls: opening, the calls without a media-file route,
// the speed levels of ZOLP_Fast and ZOLP_Slow, the whole-second conversions, stepping, the
// snapshot and the order in which closing and stopping reach the player.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/ffmpeg_cli.h"
#include "support/media_files.h"
#include "support/player_support.h"
#include "support/temp_dir.h"
#include "support/trace_child.h"

namespace {

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// One three-second 320x240 file with sound is written once for the whole suite, while each test
// gets its own surface and its own open handle. A test may therefore move, pause or close its
// player without touching the next test, but must leave the shared file as it is.
class ApiMediaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new zolp_test::TempDir;
        zolp_test::MediaFixture three_seconds;
        three_seconds.seconds = 3.0;
        tool_ = zolp_test::have_ffmpeg_encoder("libx264");
        // The file is tried only when the encoder is there, so made_ is also false without the
        // tool. SetUp has to look at tool_ first: a missing tool skips the test, a failed write
        // fails it.
        made_ = tool_ && zolp_test::make_media_file(dir_->file("h264_aac_3s.nvm"), three_seconds);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!tool_) GTEST_SKIP() << "the ffmpeg tool with libx264 is needed";
        ASSERT_TRUE(made_) << "the media file could not be written";
        surface_ = ZOLP_CreateMemorySurface(320, 240);
        handle_ = ZOLP_OpenFile(dir_->file("h264_aac_3s.nvm").c_str(), nullptr, nullptr);
        ASSERT_NE(handle_, 0);
    }
    // gtest runs this after a skipped or failed SetUp too, hence the check for a zero handle. The
    // handle is closed before the surface goes, since a playing handle still draws on it.
    void TearDown() override {
        if (handle_ != 0) ZOLP_CloseFile(handle_);
        ZOLP_DestroyMemorySurface(surface_);
    }

    long Shown() const { return ZOLP_GetMemorySurfaceDrawCount(surface_); }
    // The comparison is strict, so a caller passes the count read before its action and waits for
    // at least one newer picture.
    bool WaitShownMoreThan(long n) {
        return zolp_test::wait_until([&] { return Shown() > n; }, 10000);
    }

    static zolp_test::TempDir* dir_;
    static bool tool_;
    static bool made_;
    HWND surface_ = nullptr;
    long handle_ = 0;
};

zolp_test::TempDir* ApiMediaTest::dir_ = nullptr;
bool ApiMediaTest::tool_ = false;
bool ApiMediaTest::made_ = false;

TEST_F(ApiMediaTest, CallsWithoutAMediaFileRouteGiveTheirNoRouteValue) {
    // The zeros do not mean a failed open: the same handle still gives its length, and its 320x240
    // size through ZOLP_GetMediaInfo.
    EXPECT_EQ(ZOLP_GetIFrames(handle_), 0u);
    EXPECT_EQ(ZOLP_GetWidth(handle_), 0u);
    EXPECT_EQ(ZOLP_GetHeight(handle_), 0u);
    EXPECT_EQ(ZOLP_GetPlayedTime(handle_), 0u);
    EXPECT_EQ(ZOLP_GetFileTime(handle_), 0u);
    EXPECT_EQ(ZOLP_Refresh(handle_), 0);
    EXPECT_EQ(ZOLP_SetPlayIFrames(handle_, 1), 0);
    EXPECT_EQ(ZOLP_GetEcrType(handle_), 9);
    EXPECT_EQ(ZOLP_GetBuildIndex(handle_), 0.0f);
    EXPECT_EQ(ZOLP_GetStartTime(handle_), 0u);
    EXPECT_EQ(ZOLP_GetEndTime(handle_), 3u);
    char info[512] = {};
    // A null buffer only asks for the length; the call that fills the buffer must return the same
    // number.
    const int need = ZOLP_GetMediaInfo(handle_, nullptr, 0);
    ASSERT_GT(need, 0);
    ASSERT_EQ(ZOLP_GetMediaInfo(handle_, info, sizeof(info)), need);
    EXPECT_EQ(std::string(info).rfind("picture 320x240\n", 0), 0u) << info;
    EXPECT_NE(std::string(info).find("audio aac 48000 Hz"), std::string::npos) << info;
}

TEST_F(ApiMediaTest, FastAndSlowRunTheSpeedLevelsOfTheScale) {
    std::vector<int> fast, slow;
    for (int i = 0; i < 6; ++i) fast.push_back(ZOLP_Fast(handle_));
    // Level 0 is normal speed and each step up doubles it: 2, 4, 8, then back to normal. Six calls
    // thus end on level 2, where the slow run starts.
    EXPECT_EQ(fast, (std::vector<int>{1, 2, 3, 0, 1, 2}));
    EXPECT_EQ(ZOLP_GetPlaySpeed(handle_), 2);  // scale 4
    for (int i = 0; i < 6; ++i) slow.push_back(ZOLP_Slow(handle_));
    // From 4: 2, 1, 1/2, 1/4, 1/8, then below 1/8 back to normal.
    EXPECT_EQ(slow, (std::vector<int>{1, 0, -1, -2, -3, 0}));
    EXPECT_EQ(ZOLP_GetPlaySpeed(handle_), 0);
    EXPECT_EQ(ZOLP_Fast(0), 0);
}

TEST_F(ApiMediaTest, PlayTimeAndCurrentTimeInWholeSeconds) {
    ASSERT_EQ(ZOLP_Play(handle_, surface_), 1);
    ASSERT_TRUE(WaitShownMoreThan(0));
    // Paused, the position stays where the seek put it, so the current time can be compared
    // exactly.
    ASSERT_EQ(ZOLP_Pause(handle_, 1), 1);
    // From near the start, 2 seeks forward and 1 then seeks backward.
    for (unsigned long s : {2ul, 1ul}) {
        const long before = Shown();
        ASSERT_EQ(ZOLP_SetPlayTime(handle_, s), 1);
        ASSERT_TRUE(WaitShownMoreThan(before));
        EXPECT_EQ(ZOLP_GetCurTime(handle_), s);
    }
    // Past the end, and a time whose milliseconds do not fit 32 bits, go nowhere.
    EXPECT_EQ(ZOLP_SetPlayTime(handle_, 4), 0);
    // 4294968 s is 4294968000 ms, 704 more than 2^32. Cut to 32 bits it would be a valid seek to
    // 704 ms, and the current time below would read 0 instead of 1.
    EXPECT_EQ(ZOLP_SetPlayTime(handle_, 4294968), 0);
    EXPECT_EQ(ZOLP_GetCurTime(handle_), 1u);
}

TEST_F(ApiMediaTest, OneByOneShowsAboutOnePictureAndStaysPaused) {
    ASSERT_EQ(ZOLP_Play(handle_, surface_), 1);
    ASSERT_TRUE(WaitShownMoreThan(5));
    ASSERT_EQ(ZOLP_Pause(handle_, 1), 1);
    // The pause's own picture comes first: the step is counted from what shows once it is in.
    ASSERT_TRUE(zolp_test::wait_quiet([&] { return Shown(); }, 100));
    const long paused = Shown();
    ASSERT_EQ(ZOLP_OneByOne(handle_), 1);
    ASSERT_TRUE(WaitShownMoreThan(paused));
    ASSERT_TRUE(zolp_test::wait_quiet([&] { return Shown(); }, 200));
    const long stepped = Shown();
    // One step may show one or two pictures, but no more.
    EXPECT_GE(stepped, paused + 1);
    EXPECT_LE(stepped, paused + 2);
    // A player that had resumed would add pictures during this wait.
    sleep_ms(200);
    EXPECT_EQ(Shown(), stepped);

    const std::string bmp = dir_->file("step.bmp");
    ASSERT_EQ(ZOLP_GetPicture(handle_, bmp.c_str()), 1);
    const zolp_test::BmpPicture pic = zolp_test::read_bmp24(bmp);
    EXPECT_EQ(pic.width, 320);
    EXPECT_EQ(pic.height, 240);
}

TEST_F(ApiMediaTest, CloseAndStopReachThePlayerInTheirOrder) {
    ASSERT_EQ(ZOLP_Play(handle_, surface_), 1);
    ASSERT_TRUE(WaitShownMoreThan(0));
    EXPECT_EQ(zolp_test::trace_of([&] { EXPECT_EQ(ZOLP_CloseFile(handle_), 1); }),
              "ZOLP_CloseFile()\r\nMediaFilePlayer::CloseSound\r\nMediaFilePlayer::Stop\r\n"
              "MediaFilePlayer::CloseFile\r\n");
    long h = 0;
    ASSERT_EQ(ZOLP_OpenBlockFile(dir_->file("h264_aac_3s.nvm").c_str(), h, 0, nullptr, nullptr), 1);
    ASSERT_NE(h, 0);
    ASSERT_EQ(ZOLP_Play(h, surface_), 1);
    EXPECT_EQ(zolp_test::trace_of([&] { EXPECT_EQ(ZOLP_Stop(h), 1); }),
              "ZOLP_Stop()\r\nMediaFilePlayer::Stop\r\nMediaFilePlayer::CloseFile\r\n");
    // Both handles have been ended above; zero keeps TearDown from closing the first one again.
    handle_ = 0;
}

TEST_F(ApiMediaTest, AFileThatIsNotMediaGivesNoHandle) {
    const std::string text = dir_->file("notes.nvm");
    { std::ofstream(text) << "not a media file\n"; }
    EXPECT_EQ(ZOLP_OpenFile(text.c_str(), nullptr, nullptr), 0);
    // The value form reports failure as 0, while the reference form returns 0 and leaves the
    // caller's variable alone, which the 77 makes visible.
    long h = 77;
    EXPECT_EQ(ZOLP_OpenFile(text.c_str(), h, nullptr, nullptr), 0);
    EXPECT_EQ(h, 77);
}

}  // namespace

int main(int argc, char** argv) {
    return zolp_test::run_tests_with_trace_file(argc, argv);
}
