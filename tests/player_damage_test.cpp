// Recordings and block files damaged at random (a fixed seed, so every run sees the same
// files): every open either fails or gives a player that plays, seeks, changes speed, cuts a
// clip and closes without crashing, hanging or leaking a descriptor or memory (the sanitizer
// build checks the last).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "platform/clock.h"
#include "platform/video_out/video_out.h"
#include "playsdk/player/play_sdk.h"
#include "support/descriptors.h"
#include "support/ffmpeg_cli.h"
#include "support/player_support.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new zolp_test::TickClockEnvironment);

using zolp_test::open_descriptors;

// One damaged copy of `clean`: bytes overwritten, a stretch removed or junk put in, or the
// tail cut off; the first bytes (the heads) are hit as often as the rest.
std::vector<uint8_t> damage(const std::vector<uint8_t>& clean, std::mt19937& rng) {
    std::vector<uint8_t> b = clean;
    std::uniform_int_distribution<int> kind(0, 3);
    auto where = [&](size_t limit) {
        std::uniform_int_distribution<size_t> head(0, std::min<size_t>(limit, 2048));
        std::uniform_int_distribution<size_t> any(0, limit);
        return (rng() & 1) != 0 ? head(rng) : any(rng);
    };
    for (int k = 0; k < 3 && !b.empty(); ++k) {
        switch (kind(rng)) {
            case 0:
                for (int i = 0; i < 16; ++i) b[where(b.size() - 1)] = static_cast<uint8_t>(rng());
                break;
            case 1: {
                size_t at = where(b.size() - 1);
                size_t n = std::min<size_t>(b.size() - at, rng() % 4096);
                b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
                break;
            }
            case 2: {
                size_t at = where(b.size() - 1);
                std::vector<uint8_t> junk(rng() % 512);
                for (auto& j : junk) j = static_cast<uint8_t>(rng());
                b.insert(b.begin() + static_cast<long>(at), junk.begin(), junk.end());
                break;
            }
            default:
                b.resize(where(b.size()));
                break;
        }
    }
    return b;
}

void exercise(CPlaySDK& player, HWND surface, const std::string& clip_path) {
    player.Play(surface);
    zolp::sleep_ms(60);
    player.SetPlayIFrames(1);
    player.SetPlayTime(player.GetStartTime() + 1);
    player.Fast();
    player.Fast();
    player.Fast();
    zolp::sleep_ms(40);
    player.OneByOne();
    player.Pause(1);
    player.Pause(0);
    COleDateTime from(2000, 1, 1, 0, 0, 0), to(2100, 1, 1, 0, 0, 0);
    player.ClipFile(clip_path.c_str(), &from, &to);
    player.Stop();
}

TEST(PlayerDamage, RandomlyDamagedFilesNeverCrashOrLeak) {
    zolp_test::TempDir dir;
    std::string rec = dir.file("clean.tmm");
    zolp::writer::RecordingSpec rspec;
    rspec.media.frame_count = 20;
    rspec.media.gop = 5;
    rspec.media.width = 176;
    rspec.media.height = 144;
    ASSERT_TRUE(zolp::writer::write_recording(rec, rspec, nullptr));
    std::string block = dir.file("clean_block.tmm");
    zolp::writer::BlockSpec bspec = {};
    bspec.media.frame_count = 20;
    bspec.media.gop = 5;
    bspec.media.width = 176;
    bspec.media.height = 144;
    ASSERT_TRUE(zolp::writer::write_block_file(block, bspec, nullptr));
    const std::vector<uint8_t> clean_rec = zolp_test::read_all(rec);
    const std::vector<uint8_t> clean_block = zolp_test::read_all(block);

    // ZOLP_DAMAGE_SEED picks other damaged files, to look further than the fixed set.
    const char* seed = std::getenv("ZOLP_DAMAGE_SEED");
    std::mt19937 rng(seed != nullptr ? static_cast<unsigned>(std::atoi(seed)) : 20261222u);
    HWND surface = zolp::video::create_memory_surface(64, 48);
    const size_t fds_before = open_descriptors();
    int opened = 0;
    for (int i = 0; i < 24; ++i) {
        const bool is_block = i % 2 == 1;
        std::vector<uint8_t> bytes = damage(is_block ? clean_block : clean_rec, rng);
        std::string path = dir.file("damaged" + std::to_string(i) + ".tmm");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        CPlaySDK player;
        int ok = is_block ? player.OpenBlockFile(path.c_str(), 0) : player.OpenFile(path.c_str());
        if (ok == 0) continue;
        ++opened;
        exercise(player, surface, dir.file("clip" + std::to_string(i) + ".tmm"));
    }
    EXPECT_GT(opened, 0);  // the damage left some files readable: their playback was exercised
    EXPECT_EQ(open_descriptors(), fds_before);
    zolp::video::destroy_memory_surface(surface);
}

}  // namespace
