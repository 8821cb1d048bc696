// Positioning, speed, stepping and clip calls through the public header: fallback values, and
// the routes on recording and block-file handles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "api_fixture.h"
#include "support/player_support.h"
#include "support/temp_dir.h"
#include "support/writer_media.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

TEST(ApiPosition, FallbackValues) {
    zolp_test::TempDir dir;
    std::string path = dir.file("type6.tmm");
    ASSERT_TRUE(zolp_test::write_recording(path, 6, {{"IFRAME", 10, 100, 352, 288}}));
    long six = ZOLP_OpenFile(path.c_str(), nullptr, nullptr);
    ASSERT_NE(six, 0);
    // Closed while `six` stays open, so its value cannot come back for `six`.
    long dead = ZOLP_OpenFile(path.c_str(), nullptr, nullptr);
    ASSERT_NE(dead, 0);
    ASSERT_EQ(ZOLP_CloseFile(dead), 1);
    COleDateTime from(2020, 1, 1, 0, 0, 0), to(2020, 1, 2, 0, 0, 0);
    std::string clip = dir.file("clip.tmm");
    struct Case {
        const char* name;
        int (*call)(long, const std::string&, COleDateTime*, COleDateTime*);
        int null_handle;
        int type6;  // a recording of a type that does not play
    };
    const Case cases[] = {
        {"Fast",
         [](long h, const std::string&, COleDateTime*, COleDateTime*) { return ZOLP_Fast(h); }, 0,
         -1},
        {"Slow",
         [](long h, const std::string&, COleDateTime*, COleDateTime*) { return ZOLP_Slow(h); }, 0,
         -1},
        {"GetPlaySpeed",
         [](long h, const std::string&, COleDateTime*, COleDateTime*) {
             return ZOLP_GetPlaySpeed(h);
         },
         0, -1},
        {"OneByOne",
         [](long h, const std::string&, COleDateTime*, COleDateTime*) { return ZOLP_OneByOne(h); },
         0, 0},
        {"SetPlayIFrames",
         [](long h, const std::string&, COleDateTime*, COleDateTime*) {
             return ZOLP_SetPlayIFrames(h, 0);
         },
         0, 1},
        {"SetPlayTime",
         [](long h, const std::string&, COleDateTime*, COleDateTime*) {
             return ZOLP_SetPlayTime(h, 100);
         },
         0, 1},
        {"GetPlayIFrames",
         [](long h, const std::string&, COleDateTime*, COleDateTime*) {
             return static_cast<int>(ZOLP_GetPlayIFrames(h));
         },
         0, 0},
        {"ClipFile",
         [](long h, const std::string& out, COleDateTime* a, COleDateTime* b) {
             return ZOLP_ClipFile(h, out.c_str(), a, b);
         },
         0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(0, clip, &from, &to), c.null_handle) << c.name << " on 0";
        EXPECT_EQ(c.call(dead, clip, &from, &to), c.null_handle) << c.name << " on a closed handle";
        EXPECT_EQ(c.call(six, clip, &from, &to), c.type6) << c.name << " on type 6";
    }
    EXPECT_FALSE(std::filesystem::exists(clip));
    ZOLP_CloseFile(six);
}

// 30 pictures of 176 x 144 at 10 a second, a key frame every 10.
zolp::writer::BlockSpec three_key_frames_a_second_apart() {
    zolp::writer::BlockSpec spec;
    spec.media = zolp_test::key_frame_a_second(3);
    return spec;
}

TEST(ApiPosition, SpeedCyclesAndSeeksOnABlockFileHandle) {
    setenv("TZ", "UTC", 1);
    zolp_test::TempDir dir;
    std::string path = dir.file("block.tmm");
    const zolp::writer::BlockSpec spec = three_key_frames_a_second_apart();
    zolp::writer::BlockInfo info;
    ASSERT_TRUE(zolp::writer::write_block_file(path, spec, &info));
    long handle = 0;
    ASSERT_EQ(ZOLP_OpenBlockFile(path.c_str(), handle, 0, nullptr, nullptr), 1);
    int levels[6];
    for (int& l : levels) l = ZOLP_Fast(handle);
    EXPECT_EQ(std::vector<int>(levels, levels + 6), (std::vector<int>{1, 2, 3, 4, 0, 1}));
    EXPECT_EQ(ZOLP_Slow(handle), 0);
    EXPECT_EQ(ZOLP_Slow(handle), -1);
    EXPECT_EQ(ZOLP_GetPlaySpeed(handle), -1);
    EXPECT_EQ(ZOLP_OneByOne(handle), 1);
    EXPECT_EQ(ZOLP_GetPlaySpeed(handle), 0);
    const uint32_t t0 = info.entries[0].nTime;
    EXPECT_EQ(ZOLP_SetPlayTime(handle, t0), 1);
    EXPECT_EQ(ZOLP_GetPlayIFrames(handle), 1u);
    EXPECT_EQ(ZOLP_SetPlayIFrames(handle, 3), 0);
    EXPECT_EQ(ZOLP_SetPlayIFrames(handle, 2), 1);
    EXPECT_EQ(ZOLP_GetPlayIFrames(handle), 2u);
    // A clip from the first key frame to the last; it opens as a block file again.
    time_t local = static_cast<time_t>(t0) - 28800;
    struct tm f;
    gmtime_r(&local, &f);
    COleDateTime from(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
    COleDateTime to(from.m_dt + 1.0);  // a day later: the last key frame
    std::string clip = dir.file("clip.tmm");
    ASSERT_EQ(ZOLP_ClipFile(handle, clip.c_str(), &from, &to), 1);
    long again = 0;
    ASSERT_EQ(ZOLP_OpenBlockFile(clip.c_str(), again, 0, nullptr, nullptr), 1);
    EXPECT_EQ(ZOLP_GetIFrames(again), 3u);
    EXPECT_EQ(ZOLP_GetStartTime(again), t0);
    ZOLP_CloseFile(again);
    ZOLP_CloseFile(handle);
}

// A seek while paused shows the sought key frame's picture at once and stays paused; resuming
// plays on from there. Recordings and block files alike.
TEST(ApiPosition, SeekWhilePausedShowsTheSoughtPictureAndStaysPaused) {
    for (const bool block : {false, true}) {
        SCOPED_TRACE(block ? "block file" : "recording");
        zolp_test::TempDir dir;
        const std::string path = dir.file("six_key_frames_a_second_apart.tmm");
        zolp::writer::MediaSpec media = zolp_test::key_frame_a_second(6);
        media.audio = zolp::writer::AudioKind::kNone;
        uint32_t key4 = 0;
        long handle = 0;
        zolp_test::Shown shown;
        if (block) {
            zolp::writer::BlockSpec spec;
            spec.media = media;
            zolp::writer::BlockInfo info;
            ASSERT_TRUE(zolp::writer::write_block_file(path, spec, &info));
            key4 = info.entries[4].nTime;
            ASSERT_EQ(
                ZOLP_OpenBlockFile(path.c_str(), handle, 0, &zolp_test::Shown::Callback, &shown),
                1);
        } else {
            zolp::writer::RecordingSpec spec;
            spec.media = media;
            ASSERT_TRUE(zolp::writer::write_recording(path, spec, nullptr));
            key4 = spec.start_time + 4;
            handle = ZOLP_OpenFile(path.c_str(), &zolp_test::Shown::Callback, &shown);
        }
        ASSERT_NE(handle, 0);
        HWND surface = ZOLP_CreateMemorySurface(176, 144);
        ASSERT_EQ(ZOLP_Play(handle, surface), 1);
        ASSERT_TRUE(zolp_test::wait_until([&] { return shown.size() >= 3; }));
        ASSERT_EQ(ZOLP_Pause(handle, 1), 1);
        // Pictures decoded before the pause may still come: wait for them to stop.
        ASSERT_TRUE(zolp_test::wait_quiet([&] { return static_cast<long>(shown.size()); }, 200));
        shown.clear();
        ASSERT_EQ(ZOLP_SetPlayIFrames(handle, 4), 1);
        ASSERT_TRUE(zolp_test::wait_until([&] { return shown.size() >= 1; }, 5000));
        // Held there: one picture, the sought one, and no more while paused.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(shown.get(), std::vector<unsigned long>{key4});
        ASSERT_EQ(ZOLP_Pause(handle, 0), 1);
        ASSERT_TRUE(zolp_test::wait_until([&] { return shown.size() >= 4; }));
        EXPECT_EQ(shown.get()[1], key4);  // the pictures after the key frame, still its second
        ZOLP_CloseFile(handle);
        ZOLP_DestroyMemorySurface(surface);
    }
}

// The clip never writes over its source, by its own name or through a link; times the block
// clock cannot hold stand for the file's ends.
TEST(ApiPosition, ClipRefusesItsSourceAndClampsFarTimes) {
    setenv("TZ", "UTC", 1);
    zolp_test::TempDir dir;
    const std::string path = dir.file("block.tmm");
    ASSERT_TRUE(zolp::writer::write_block_file(path, three_key_frames_a_second_apart(), nullptr));
    const auto size = std::filesystem::file_size(path);
    const std::string link = dir.file("link.tmm");
    std::filesystem::create_symlink(path, link);
    const std::string hard = dir.file("hard.tmm");
    std::filesystem::create_hard_link(path, hard);
    long handle = 0;
    ASSERT_EQ(ZOLP_OpenBlockFile(path.c_str(), handle, 0, nullptr, nullptr), 1);
    COleDateTime before_1970(1900, 1, 1, 0, 0, 0), past_2106(2200, 1, 1, 0, 0, 0);
    for (const std::string& out : {path, link, hard}) {
        EXPECT_EQ(ZOLP_ClipFile(handle, out.c_str(), &before_1970, &past_2106), 0) << out;
        EXPECT_EQ(std::filesystem::file_size(path), size) << out;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    const std::string clip = dir.file("clip.tmm");
    ASSERT_EQ(ZOLP_ClipFile(handle, clip.c_str(), &before_1970, &past_2106), 1);
    long again = 0;
    ASSERT_EQ(ZOLP_OpenBlockFile(clip.c_str(), again, 0, nullptr, nullptr), 1);
    EXPECT_EQ(ZOLP_GetIFrames(again), 3u);
    EXPECT_EQ(ZOLP_GetStartTime(again), ZOLP_GetStartTime(handle));
    ZOLP_CloseFile(again);
    // The source still plays: its index is whole.
    long check = 0;
    ASSERT_EQ(ZOLP_OpenBlockFile(path.c_str(), check, 0, nullptr, nullptr), 1);
    EXPECT_EQ(ZOLP_GetIFrames(check), 3u);
    ZOLP_CloseFile(check);
    ZOLP_CloseFile(handle);
}

}  // namespace
