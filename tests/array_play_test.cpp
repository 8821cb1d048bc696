// The block-array player: its copy of the caller's array, the walk across block files from a
// wanted time, repositioning, stopping, and the clip out of one of its files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "platform/video_out/video_out.h"
#include "playsdk/export/position_report.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/player/block_array_rec.h"
#include "support/player_support.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using namespace zolp::writer;
using zolp_test::Shown;
using zolp_test::wait_until;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new zolp_test::TickClockEnvironment);

class UtcZone : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

std::unique_ptr<TBlockFileTable> table(const std::string& path, uint32_t begin, uint32_t end) {
    auto t = std::make_unique<TBlockFileTable>();
    std::memset(t.get(), 0, sizeof(TBlockFileTable));
    t->dwBeginTime = begin;
    t->dwEndTime = end;
    std::strncpy(t->szFilePath, path.c_str(), sizeof(t->szFilePath) - 1);
    return t;
}

// The caller's side of an array: the descriptor and the tables it points to.
struct ArrayDesc {
    TBlockFileArray array{};
    std::vector<std::unique_ptr<TBlockFileTable>> tables;
    void add(std::unique_ptr<TBlockFileTable> t) {
        array.vecTables.push_back(t.get());
        tables.push_back(std::move(t));
    }
};

uint32_t utc(uint32_t block_time) {
    return zolp::block::block_time_to_utc(block_time);
}
uint32_t first_utc(const BlockInfo& info) {
    return utc(info.entries.front().nTime);
}
uint32_t last_utc(const BlockInfo& info) {
    return utc(info.entries.back().nTime);
}

BlockSpec small_spec(int frames, int gop) {
    BlockSpec spec;
    spec.media.width = 176;
    spec.media.height = 144;
    spec.media.frame_count = frames;
    spec.media.gop = gop;
    spec.position_track = true;
    return spec;
}

// Three consecutive files of `seconds` seconds each with a moving track.
struct Route {
    zolp_test::TempDir dir;
    std::vector<std::string> paths;
    std::vector<BlockInfo> infos;
    explicit Route(int seconds = 2) {
        paths = route_file_names(dir.file("drive.tmm"), 3);
        EXPECT_TRUE(write_block_route(paths, small_spec(25 * seconds, 25), &infos));
    }
    // A table per file: from its first key frame to one second past its last.
    std::unique_ptr<TBlockFileTable> table_of(size_t k) const {
        return table(paths[k], first_utc(infos[k]), last_utc(infos[k]) + 1);
    }
};

// Plays `desc` into a memory surface and records the pictures shown.
struct Playing {
    Shown shown;
    CBlockArrayRec player;
    HWND surface = zolp::video::create_memory_surface(176, 144);
    explicit Playing(const ArrayDesc& desc) {
        player.LoadArray(desc.array);
        player.SetPlayCallBack(&Shown::Callback, &shown, 7);
        player.Play(surface);
    }
    ~Playing() {
        player.Stop();
        zolp::video::destroy_memory_surface(surface);
    }
    bool shows(uint32_t t) {
        return wait_until([&] {
            auto times = shown.get();
            return std::find(times.begin(), times.end(), t) != times.end();
        });
    }
};

bool contains_between(const std::vector<unsigned long>& times, uint32_t lo, uint32_t hi) {
    return std::any_of(times.begin(), times.end(),
                       [&](unsigned long t) { return t >= lo && t <= hi; });
}

TEST(BlockArray, LoadArrayCopiesTheTablesAndLeavesTheCallersAlone) {
    ArrayDesc desc;
    desc.array.dwChannel = 3;
    desc.array.dwBeginTime = 100;
    desc.array.dwEndTime = 300;
    desc.array.abyReserved2[19] = 0x5A;
    desc.add(table("a.tmm", 100, 200));
    desc.add(table("b.tmm", 200, 300));
    desc.tables[1]->abyReserved5[255] = 0x77;
    CBlockArrayRec player;
    player.LoadArray(desc.array);
    const TBlockFileArray& copy = player.GetArray();
    ASSERT_EQ(copy.vecTables.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE(copy.vecTables[i], desc.tables[i].get());
        EXPECT_EQ(std::memcmp(copy.vecTables[i], desc.tables[i].get(), sizeof(TBlockFileTable)), 0);
    }
    EXPECT_EQ(copy.abyReserved2[19], 0x5A);
    std::strcpy(desc.tables[0]->szFilePath, "changed.tmm");
    desc.tables[0]->dwEndTime = 1;
    EXPECT_STREQ(copy.vecTables[0]->szFilePath, "a.tmm");
    EXPECT_EQ(copy.vecTables[0]->dwEndTime, 200u);
    EXPECT_EQ(player.GetCurChannel(), 3u);
    EXPECT_EQ(player.GetPlayedTime(), 0u);

    // A reposition before Play does not last: Play starts from the begin time.
    EXPECT_EQ(player.SetPlayTime(250), 1);
    EXPECT_EQ(player.GetCurTime(), 250u);
    EXPECT_EQ(player.GetPlayedTime(), 150u);
    EXPECT_EQ(player.GetWantTime(), 250u);
    HWND surface = zolp::video::create_memory_surface(16, 16);
    player.Play(surface);
    EXPECT_EQ(player.GetWantTime(), 100u);
    player.Stop();
    zolp::video::destroy_memory_surface(surface);
}

TEST_F(UtcZone, BlockArrayPlaysAcrossFilesAndSkipsWhatCannotBeRead) {
    Route route;
    const std::string text_only = route.dir.file("bad-table.tmm");
    ArrayDesc desc;
    desc.add(route.table_of(0));
    desc.add(table(route.dir.file("missing.tmm"), last_utc(route.infos[0]) + 1,
                   first_utc(route.infos[2])));
    auto no_end = table("x", 0, 0xFFFFFFFFu);
    std::memset(no_end->szFilePath, 'a', sizeof(no_end->szFilePath));  // no terminating zero
    desc.add(std::move(no_end));
    desc.add(route.table_of(2));
    desc.array.dwBeginTime = first_utc(route.infos[0]);
    desc.array.dwEndTime = last_utc(route.infos[2]) + 1;

    zolp::DebugCapture capture;
    Playing p(desc);
    ASSERT_TRUE(p.shows(last_utc(route.infos[2])));
    // The current track index follows the key frames into the last file's track.
    ASSERT_TRUE(wait_until([&] { return p.player.GetCurTime() == last_utc(route.infos[2]); }));
    char buf[512] = {};
    ASSERT_EQ(p.player.GetPosition(buf), 1);
    EXPECT_EQ(std::string(buf), zolp::gps::position_json(route.infos[2].track.back()));

    const auto times = p.shown.get();
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_TRUE(contains_between(times, first_utc(route.infos[0]), last_utc(route.infos[0])));
    EXPECT_FALSE(contains_between(times, first_utc(route.infos[1]), last_utc(route.infos[1])));
    EXPECT_EQ(times.front(), first_utc(route.infos[0]));
    EXPECT_TRUE(capture.contains("fills all 260 bytes without an end; skipped"));

    // At the end of the array the thread idles; Play again starts no second walk.
    ASSERT_TRUE(wait_until([&] { return p.shown.size() == route.infos[0].video_frames * 2u; }));
    const size_t count = p.shown.size();
    p.player.Play(p.surface);
    zolp::sleep_ms(300);
    EXPECT_EQ(p.shown.size(), count);
}

TEST_F(UtcZone, BlockArrayStepsOverDamageBetweenFramesAndEndsAtAFrameThatDoesNotFit) {
    Route route;
    // The first file again, damaged: the index of the 30th video frame (a P frame) among all
    // the block frames, from the same file written whole.
    BlockSpec spec = small_spec(50, 25);
    spec.route_to = spec.route_from;
    BlockInfo whole;
    ASSERT_TRUE(write_block_file(route.dir.file("whole.tmm"), spec, &whole));
    int p_frame = -1;
    for (int i = 0, video = 0; i < static_cast<int>(whole.frames.size()); ++i) {
        if (whole.frames[static_cast<size_t>(i)].type > 1) continue;
        if (video++ == 30) p_frame = i;
    }
    ASSERT_GE(p_frame, 0);
    ASSERT_EQ(whole.frames[static_cast<size_t>(p_frame)].type, 1);
    struct Case {
        const char* what;
        BlockDamage damage;
        int count;
        size_t shown_min, shown_max;  // pictures of the damaged file
    };
    const Case cases[] = {
        // The frame with a type text that is no frame's is not found; the others are.
        {"unknown type text", BlockDamage::kWrongTypeText, 0, 49, 49},
        {"stray bytes", BlockDamage::kStrayBytes, 10, 50, 50},
        // The file ends inside the frame: its data runs past the frame data.
        {"cut inside a frame", BlockDamage::kTruncate, 100, 1, 30},
    };
    for (const Case& c : cases) {
        BlockSpec damaged_spec = spec;
        damaged_spec.damage.push_back({c.damage, p_frame, c.count});
        BlockInfo damaged;
        const std::string path = route.dir.file(std::string(c.what) + ".tmm");
        ASSERT_TRUE(write_block_file(path, damaged_spec, &damaged)) << c.what;
        ArrayDesc desc;
        desc.add(table(path, first_utc(damaged), last_utc(damaged) + 1));
        desc.add(route.table_of(1));
        desc.array.dwBeginTime = first_utc(damaged);
        Playing p(desc);
        // The next file plays whole after it.
        const auto from_second = [&] {
            const auto now = p.shown.get();
            return static_cast<size_t>(std::count_if(now.begin(), now.end(), [&](unsigned long t) {
                return t >= first_utc(route.infos[1]);
            }));
        };
        ASSERT_TRUE(wait_until([&] { return from_second() == 50u; })) << c.what;
        const size_t of_damaged = p.shown.size() - from_second();
        EXPECT_GE(of_damaged, c.shown_min) << c.what;
        EXPECT_LE(of_damaged, c.shown_max) << c.what;
    }
}

TEST_F(UtcZone, BlockArrayStartsAtTheKeyFrameBeforeTheWantedTime) {
    zolp_test::TempDir dir;
    struct Case {
        const char* what;
        uint32_t block_start;  // block-clock time of the file's first frame
        uint32_t want;
        uint32_t first_shown;
        const char* trace;       // the scan's line; null: the scan runs to the end of the index
        int zero_entries = 0;    // entries with frame offset 0 after the valid ones
        int64_t bus_index = -1;  // the track index once the first picture shows; -1: not checked
    };
    // Key frames every two seconds.
    const Case cases[] = {
        {"eight hours ahead", 1000028800u, 1000000000u, 1000000000u,
         "framtime=2001-09-09 01:46:40 WantTime=2001-09-09 01:46:40\r\n"},
        {"between two entries", 1000028800u, 1000000003u, 1000000002u,
         "framtime=2001-09-09 01:46:44 WantTime=2001-09-09 01:46:43\r\n"},
        {"before the file", 1000028800u, 999000000u, 1000000000u,
         "framtime=2001-09-09 01:46:40 WantTime=2001-08-28 12:00:00\r\n"},
        // After every valid entry: the last key frame plays with its own track record (three
        // valid entries and three without a frame).
        {"after every entry", 1000028800u, 1000000005u, 1000000004u, nullptr, 3, 2},
    };
    for (const Case& c : cases) {
        BlockSpec spec = small_spec(150, 50);
        spec.start_time = c.block_start;
        spec.zero_entries = c.zero_entries;
        const std::string path = dir.file(std::string(c.what) + ".tmm");
        BlockInfo info;
        ASSERT_TRUE(write_block_file(path, spec, &info));
        ArrayDesc desc;
        desc.add(table(path, utc(c.block_start), last_utc(info) + 1));
        desc.array.dwBeginTime = c.want;
        zolp::DebugCapture capture;
        Playing p(desc);
        ASSERT_TRUE(wait_until([&] { return p.shown.size() > 0; })) << c.what;
        EXPECT_EQ(p.shown.get().front(), c.first_shown) << c.what;
        if (c.trace != nullptr) {
            EXPECT_EQ(capture.count(c.trace), 1u) << c.what << "\n" << capture.text();
        } else {
            EXPECT_FALSE(capture.contains("framtime=")) << c.what << "\n" << capture.text();
        }
        if (c.bus_index >= 0) {
            EXPECT_EQ(p.player.GetBusInfoIndex(), static_cast<uint32_t>(c.bus_index)) << c.what;
        }
    }
}

TEST_F(UtcZone, BlockArraySetPlayTimeEndsTheWalkAndStartsAgainThere) {
    Route route(3);
    ArrayDesc desc;
    for (size_t k = 0; k < 3; ++k) desc.add(route.table_of(k));
    desc.array.dwBeginTime = first_utc(route.infos[0]);
    desc.array.dwEndTime = last_utc(route.infos[2]) + 1;
    Playing p(desc);
    ASSERT_TRUE(p.shows(first_utc(route.infos[0])));
    const uint32_t target = first_utc(route.infos[2]) + 1;
    ASSERT_EQ(p.player.SetPlayTime(target), 1);
    EXPECT_EQ(p.player.GetCurTime(), target);
    const size_t before = p.shown.size();
    // The walk starts again at the key frame before the wanted time. Everything shown
    // afterwards comes from there: a picture decoded before the move belongs to the old
    // position and is dropped with it.
    const uint32_t key = first_utc(route.infos[2]);
    ASSERT_TRUE(p.shows(key));
    ASSERT_TRUE(wait_until([&] { return p.shown.size() >= before + 2; }));
    const auto times = p.shown.get();
    std::vector<unsigned long> after(times.begin() + static_cast<long>(before), times.end());
    ASSERT_GE(after.size(), 2u);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [&](unsigned long t) { return t >= key; }))
        << ::testing::PrintToString(after);
}

TEST_F(UtcZone, BlockArraySetPlayTimeMsStartsAtTheKeyFrameBeforeItWithItsTrackRecord) {
    // Three files of 6 s, key frames 2.4 s apart: what the walk reads ahead of the picture
    // while paused (the queue's 50 units) stays before the next key frame.
    zolp_test::TempDir dir;
    const std::vector<std::string> paths = route_file_names(dir.file("drive.tmm"), 3);
    std::vector<BlockInfo> infos;
    ASSERT_TRUE(write_block_route(paths, small_spec(150, 60), &infos));
    ArrayDesc desc;
    for (size_t k = 0; k < 3; ++k)
        desc.add(table(paths[k], first_utc(infos[k]), last_utc(infos[k]) + 1));
    desc.array.dwBeginTime = first_utc(infos[0]);
    desc.array.dwEndTime = last_utc(infos[2]) + 1;
    Playing p(desc);
    ASSERT_TRUE(p.shows(first_utc(infos[0])));
    p.player.Pause(1);
    // One picture after the second key frame of the second file: the walk starts there.
    const BlockInfo& info = infos[1];
    const int64_t first_ms = static_cast<int64_t>(info.entries.front().nTime) * 1000;
    ASSERT_EQ(p.player.SetPlayTimeMs(first_ms + 2440), 1);
    ASSERT_TRUE(wait_until([&] { return p.player.GetPlayTimeMs() == first_ms + 2440; }))
        << p.player.GetPlayTimeMs();
    EXPECT_EQ(p.player.GetCurTime(), utc(info.entries[1].nTime));
    EXPECT_EQ(p.player.GetBusInfoIndex(), info.index_header.nStart + 1);
    // It stays paused on that picture.
    zolp::sleep_ms(200);
    EXPECT_EQ(p.player.GetPlayTimeMs(), first_ms + 2440);
}

TEST_F(UtcZone, BlockArrayPlaysTablesWhoseSpanIsEmptyOrReversed) {
    Route route;
    ArrayDesc desc;
    desc.add(route.table_of(0));
    // Both end after the wanted time: the walk does not read a table's begin time.
    desc.add(table(route.paths[1], last_utc(route.infos[1]) + 1, first_utc(route.infos[1])));
    desc.add(table(route.paths[2], last_utc(route.infos[2]) + 1, last_utc(route.infos[2]) + 1));
    desc.array.dwBeginTime = first_utc(route.infos[0]);
    zolp::DebugCapture capture;
    Playing p(desc);
    ASSERT_TRUE(wait_until([&] { return p.shown.size() == 3u * route.infos[0].video_frames; }))
        << p.shown.size();
    const auto times = p.shown.get();
    for (size_t k = 1; k < 3; ++k) {
        EXPECT_TRUE(contains_between(times, first_utc(route.infos[k]), last_utc(route.infos[k])))
            << k;
    }
    EXPECT_FALSE(capture.contains("skipped")) << capture.text();
}

TEST_F(UtcZone, BlockArrayTrackRecordIsThatOfTheKeyFrameFedWhenPlayStartsInsideAFile) {
    // Key frames every second, three in the file; the walk starts between the first two.
    Route route(3);
    const BlockInfo& info = route.infos[0];
    ASSERT_EQ(info.entries.size(), 3u);
    ASSERT_EQ(info.track.size(), 3u);
    ArrayDesc desc;
    desc.add(route.table_of(0));
    desc.array.dwBeginTime = first_utc(info) + 1;  // the second entry's time: play from the first
    Playing p(desc);
    char buf[512] = {};
    // The first picture is the first key frame's, and so is the record.
    ASSERT_TRUE(p.shows(first_utc(info)));
    p.player.Pause(1);
    const uint32_t shown_key = p.player.GetCurTime();
    ASSERT_EQ(p.player.GetPosition(buf), 1);
    const size_t k = shown_key - first_utc(info);  // the key frame the walk read last
    ASSERT_LT(k, 3u);
    EXPECT_EQ(std::string(buf), zolp::gps::position_json(info.track[k])) << k;
    // The last key frame has a record too.
    p.player.Pause(0);
    ASSERT_TRUE(wait_until([&] { return p.player.GetCurTime() == last_utc(info); }));
    std::memset(buf, 0, sizeof(buf));
    ASSERT_EQ(p.player.GetPosition(buf), 1);
    EXPECT_EQ(std::string(buf), zolp::gps::position_json(info.track.back()));
}

TEST_F(UtcZone, BlockArrayLaterFilesPlayFromTheirStartAfterAMoveByPictureTime) {
    // Key frames every second; an earlier SetPlayTime into the last file leaves its wanted time
    // behind, which a walk started at a picture's time does not use.
    Route route(3);
    ArrayDesc desc;
    for (size_t k = 0; k < 3; ++k) desc.add(route.table_of(k));
    desc.array.dwBeginTime = first_utc(route.infos[0]);
    Playing p(desc);
    ASSERT_TRUE(p.shows(first_utc(route.infos[0])));
    ASSERT_EQ(p.player.SetPlayTime(last_utc(route.infos[2])), 1);
    ASSERT_TRUE(p.shows(last_utc(route.infos[2])));
    // That walk ends with the array: no picture comes for a while.
    ASSERT_TRUE(wait_until([&] {
        const size_t count = p.shown.size();
        zolp::sleep_ms(300);
        return p.shown.size() == count;
    }));
    const int64_t first_ms = static_cast<int64_t>(route.infos[0].entries.front().nTime) * 1000;
    p.shown.clear();
    ASSERT_EQ(p.player.SetPlayTimeMs(first_ms), 1);
    ASSERT_TRUE(p.shows(last_utc(route.infos[2])));
    // Every second of the files after the first is shown.
    const auto times = p.shown.get();
    for (size_t k = 1; k < 3; ++k) {
        for (uint32_t t = first_utc(route.infos[k]); t <= last_utc(route.infos[k]); ++t) {
            EXPECT_NE(std::find(times.begin(), times.end(), t), times.end())
                << "file " << k << " second " << t;
        }
    }
}

// Overwrites `n` bytes of `path` at `at`.
void patch_file(const std::string& path, int64_t at, const void* bytes, size_t n) {
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, static_cast<long>(at), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(bytes, 1, n, f), n);
    std::fclose(f);
}

TEST_F(UtcZone, BlockArrayCallsReturnPromptlyWhileTheWalkSearchesDamage) {
    // One short file, then files whose key frames all carry a type text that is no frame's and
    // whose head does not say where the frames end: a search for a frame runs on through the
    // zeros up to the track, a quarter of a gigabyte.
    zolp_test::TempDir dir;
    const std::vector<std::string> paths = route_file_names(dir.file("d.tmm"), 4);
    std::vector<BlockInfo> infos;
    ASSERT_TRUE(write_block_route(paths, small_spec(10, 100), &infos));
    for (size_t k = 1; k < paths.size(); ++k) {
        const uint32_t no_end = 0;
        patch_file(paths[k], 22, &no_end, sizeof(no_end));
        for (const BlockFrameRecord& f : infos[k].frames)
            if (f.type == zolp::block::kFrameTypeKey)
                patch_file(paths[k], f.offset + 32, "XFRAME", 6);
    }
    ArrayDesc desc;
    for (size_t k = 0; k < paths.size(); ++k)
        desc.add(table(paths[k], first_utc(infos[k]), last_utc(infos[k]) + 1));
    desc.array.dwBeginTime = first_utc(infos[0]);
    auto p = std::make_unique<Playing>(desc);
    ASSERT_TRUE(p->shows(first_utc(infos[0])));
    const int64_t first_ms = static_cast<int64_t>(infos[0].entries.front().nTime) * 1000;
    // Each call comes while the walk, back in the damaged files, searches them.
    double worst_ms = 0, worst = 0;
    for (int i = 0; i < 6; ++i) {
        zolp::sleep_ms(60);
        double t0 = zolp::monotonic_ms();
        EXPECT_EQ(p->player.SetPlayTimeMs(first_ms), 1);
        worst_ms = std::max(worst_ms, zolp::monotonic_ms() - t0);
        zolp::sleep_ms(60);
        t0 = zolp::monotonic_ms();
        EXPECT_EQ(p->player.SetPlayTime(first_utc(infos[0])), 1);
        worst = std::max(worst, zolp::monotonic_ms() - t0);
    }
    EXPECT_LT(worst_ms, 100.0);
    EXPECT_LT(worst, 100.0);
    // Each move plays the first file again.
    p->shown.clear();
    ASSERT_TRUE(p->shows(first_utc(infos[0])));
    zolp::sleep_ms(60);
    const double t0 = zolp::monotonic_ms();
    p.reset();  // stops the walk and the decoder-renderer
    EXPECT_LT(zolp::monotonic_ms() - t0, 500.0);
}

TEST_F(UtcZone, BlockArrayTimesFromCallersSaturate) {
    Route route;
    ArrayDesc desc;
    for (size_t k = 0; k < 3; ++k) desc.add(route.table_of(k));
    desc.array.dwBeginTime = first_utc(route.infos[0]);
    Playing p(desc);
    ASSERT_TRUE(p.shows(first_utc(route.infos[0])));
    // Before the first picture or after the last file's end: nothing to show.
    for (int64_t ms : {INT64_MAX, INT64_MIN, int64_t{-1}, INT64_MAX - 999}) {
        EXPECT_EQ(p.player.SetPlayTimeMs(ms), 0) << ms;
    }
    int64_t before = 0, after = 0;
    EXPECT_TRUE(p.player.PicturesAround(INT64_MIN, &before, &after));
    EXPECT_EQ(before, -1);
    EXPECT_GE(after, 0);
    EXPECT_TRUE(p.player.PicturesAround(INT64_MAX, &before, &after));
    EXPECT_GE(before, 0);
    EXPECT_EQ(after, -1);
    // A group's time past the end shows the last picture; before the start, the first comes.
    EXPECT_EQ(p.player.FollowTime(INT64_MAX), 1);
    EXPECT_TRUE(p.shows(last_utc(route.infos[2])));
    EXPECT_EQ(p.player.FollowTime(INT64_MIN), 1);
}

TEST(BlockArray, StopReturnsPromptlyWhileTheWalkWaitsOnAPause) {
    Route route;
    ArrayDesc desc;
    desc.add(route.table_of(0));
    desc.array.dwBeginTime = first_utc(route.infos[0]);
    Playing p(desc);
    ASSERT_TRUE(wait_until([&] { return p.shown.size() > 0; }));
    p.player.Pause(1);  // the decoder-renderer refuses every unit now
    zolp::sleep_ms(200);
    const double t0 = zolp::monotonic_ms();
    EXPECT_EQ(p.player.Stop(), 1);
    EXPECT_LT(zolp::monotonic_ms() - t0, 1500.0);
}

}  // namespace
