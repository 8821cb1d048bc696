// ZOLP_SetDecodeEconomy: in a window at most half the picture's size both ways, pictures are
// decoded without the in-loop deblocking (on the non-reference pictures, or on all) and stay
// close to the exact decode; off, or in a larger window, they are exact. Each picture is shown
// by time on a paused block file and compared, as decoded (a snapshot) and as drawn into the
// window (a memory surface), with the exact decode's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/ffmpeg_cli.h"
#include "support/media_files.h"
#include "support/player_support.h"
#include "support/reference_pictures.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using namespace zolp::writer;

constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr size_t kPictureBytes = size_t{kWidth} * kHeight * 3;
constexpr int kFrames = 12;
constexpr int kGop = 5;
constexpr int kFrameMs = 40;
constexpr uint32_t kStart = 1700000000u + zolp::block::kTimeBaseOffset;  // the block clock
// Skipping the deblocking keeps these pictures above this (40 dB or more), at either size.
constexpr double kPsnrFloorDb = 35.0;

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    if (sum == 0) return INFINITY;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size())));
}

// Every picture of a file as a handle shows it by time: decoded (the snapshot's pixels) and
// as drawn into the window.
struct Shown {
    std::vector<std::vector<uint8_t>> decoded;
    std::vector<std::vector<uint8_t>> drawn;
};

class Economy : public ::testing::Test {
protected:
    void SetUp() override {
        if (!zolp_test::have_ffmpeg_encoder("libx264")) GTEST_SKIP() << "libx264 is needed";
        for (const bool unreferenced : {false, true}) {
            BlockSpec spec;
            spec.media.frame_count = kFrames;
            spec.media.gop = kGop;
            spec.media.audio = AudioKind::kNone;
            spec.start_time = kStart;
            spec.media.unreferenced_before_key = unreferenced;  // pictures 4, 9 and 11
            const std::string path = dir_.file(unreferenced ? "marked.tmm" : "plain.tmm");
            BlockInfo info;
            std::string error;
            ASSERT_TRUE(write_block_file(path, spec, &info, &error)) << error;
            (unreferenced ? marked_ : plain_) = path;
            if (!unreferenced)
                reference_ = zolp_test::block_reference_pictures(path, info, dir_.path());
        }
        ASSERT_EQ(reference_.size(), kPictureBytes * kFrames);
    }

    // Plays `path` paused into a window of `w` x `h` with economy `mode` and shows each picture
    // by time, the last first (so the first picture is not the first one decoded).
    Shown ShowEach(const std::string& path, int mode, int w, int h) {
        Shown out;
        long handle = 0;
        EXPECT_EQ(ZOLP_OpenBlockFile(path.c_str(), handle, 0, nullptr, nullptr), 1);
        ZOLP_HWND window = ZOLP_CreateMemorySurface(w, h);
        EXPECT_EQ(ZOLP_SetDecodeEconomy(handle, mode), 1);
        EXPECT_EQ(ZOLP_Play(handle, window), 1);
        EXPECT_EQ(ZOLP_Pause(handle, 1), 1);
        const long long first = static_cast<long long>(kStart) * 1000;
        out.decoded.resize(kFrames);
        out.drawn.resize(kFrames);
        const std::string bmp = dir_.file("shot.bmp");
        for (int k = kFrames - 1; k >= 0; --k) {
            const long long at = first + static_cast<long long>(k) * kFrameMs;
            EXPECT_EQ(ZOLP_SetPlayTimeMs(handle, at), 1);
            EXPECT_TRUE(zolp_test::wait_until([&] { return ZOLP_GetPlayTimeMs(handle) == at; }))
                << "picture " << k;
            std::remove(bmp.c_str());
            ZOLP_GetPicture(handle, bmp.c_str());
            const std::vector<uint8_t> shot = zolp_test::read_all(bmp);
            if (shot.size() == kPictureBytes + 54)
                out.decoded[static_cast<size_t>(k)].assign(shot.begin() + 54, shot.end());
            out.drawn[static_cast<size_t>(k)] = zolp_test::surface_bottom_up(window);
        }
        ZOLP_CloseFile(handle);
        ZOLP_DestroyMemorySurface(window);
        return out;
    }

    zolp_test::TempDir dir_;
    std::string plain_, marked_;
    std::vector<uint8_t> reference_;
};

TEST_F(Economy, SmallWindowsSpareTheDeblockingLargerOnesStayExact) {
    // The exact decode, economy off (the default) in a small window: the reference's pictures.
    const Shown exact = ShowEach(plain_, ZOLP_ECONOMY_OFF, kWidth / 2, kHeight / 2);
    for (int k = 0; k < kFrames; ++k) {
        ASSERT_EQ(exact.decoded[k].size(), kPictureBytes) << k;
        EXPECT_LT(zolp_test::mean_abs_diff(exact.decoded[k],
                                           zolp_test::picture_of(reference_, kPictureBytes, k)),
                  2.0)
            << "picture " << k;
    }
    enum Expect { kSame, kDiffers };
    const struct {
        const char* what;
        const std::string& path;
        int mode;
        int w, h;
        std::vector<Expect> pictures;  // one entry: every picture
    } cases[] = {
        {"all pictures, half-size window",
         plain_,
         ZOLP_ECONOMY_ALL,
         kWidth / 2,
         kHeight / 2,
         {kDiffers}},
        {"all pictures, quarter-size window",
         plain_,
         ZOLP_ECONOMY_ALL,
         kWidth / 4,
         kHeight / 4,
         {kDiffers}},
        {"non-reference pictures of a file that has them",
         marked_,
         ZOLP_ECONOMY_NONREF,
         kWidth / 2,
         kHeight / 2,
         {kSame, kSame, kSame, kSame, kDiffers, kSame, kSame, kSame, kSame, kDiffers, kSame,
          kDiffers}},
        {"non-reference pictures of a file without",
         plain_,
         ZOLP_ECONOMY_NONREF,
         kWidth / 2,
         kHeight / 2,
         {kSame}},
        {"a window wider than half the picture",
         plain_,
         ZOLP_ECONOMY_ALL,
         kWidth / 2 + 2,
         kHeight / 2,
         {kSame}},
        {"a window taller than half the picture",
         plain_,
         ZOLP_ECONOMY_ALL,
         kWidth / 2,
         kHeight / 2 + 2,
         {kSame}},
        {"a window the picture's size", plain_, ZOLP_ECONOMY_ALL, kWidth, kHeight, {kSame}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Shown got = ShowEach(c.path, c.mode, c.w, c.h);
        const Shown base = c.w == kWidth / 2 && c.h == kHeight / 2
                               ? exact
                               : ShowEach(plain_, ZOLP_ECONOMY_OFF, c.w, c.h);
        for (int k = 0; k < kFrames; ++k) {
            SCOPED_TRACE("picture " + std::to_string(k));
            const Expect want = c.pictures.size() == 1 ? c.pictures[0] : c.pictures[k];
            ASSERT_EQ(got.decoded[k].size(), kPictureBytes);
            if (want == kSame) {
                EXPECT_TRUE(got.decoded[k] == exact.decoded[k]);
                EXPECT_TRUE(got.drawn[k] == base.drawn[k]);
                continue;
            }
            EXPECT_FALSE(got.decoded[k] == exact.decoded[k]);
            EXPECT_GT(psnr(got.decoded[k], exact.decoded[k]), kPsnrFloorDb);
            EXPECT_GT(psnr(got.drawn[k], base.drawn[k]), kPsnrFloorDb);
        }
    }
}

TEST_F(Economy, OnlyTheModesAndHandlesThatHaveIt) {
    long handle = 0;
    ASSERT_EQ(ZOLP_OpenBlockFile(plain_.c_str(), handle, 0, nullptr, nullptr), 1);
    for (const int mode : {ZOLP_ECONOMY_OFF, ZOLP_ECONOMY_NONREF, ZOLP_ECONOMY_ALL})
        EXPECT_EQ(ZOLP_SetDecodeEconomy(handle, mode), 1) << mode;
    for (const int mode : {-1, 3, 100}) EXPECT_EQ(ZOLP_SetDecodeEconomy(handle, mode), 0) << mode;
    ZOLP_CloseFile(handle);
    EXPECT_EQ(ZOLP_SetDecodeEconomy(handle, ZOLP_ECONOMY_ALL), 0);  // closed
    EXPECT_EQ(ZOLP_SetDecodeEconomy(0, ZOLP_ECONOMY_ALL), 0);
    ASSERT_EQ(ZOLP_OpenBlockFileByCompress(plain_.c_str(), handle, 0, nullptr, nullptr), 1);
    EXPECT_EQ(ZOLP_SetDecodeEconomy(handle, ZOLP_ECONOMY_ALL), 0);
    ZOLP_CloseFile(handle);
    const std::string rec = dir_.file("rec.tmm");
    RecordingSpec rspec;
    rspec.media.frame_count = 10;
    ASSERT_TRUE(write_recording(rec, rspec, nullptr));
    handle = ZOLP_OpenFile(rec.c_str(), nullptr, nullptr);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(ZOLP_SetDecodeEconomy(handle, ZOLP_ECONOMY_ALL), 1);
    ZOLP_CloseFile(handle);
    const std::string media = dir_.file("camera.nvm");
    zolp_test::MediaFixture fixture;
    ASSERT_TRUE(zolp_test::make_media_file(media, fixture));
    handle = ZOLP_OpenFile(media.c_str(), nullptr, nullptr);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(ZOLP_SetDecodeEconomy(handle, ZOLP_ECONOMY_ALL), 0);
    ZOLP_CloseFile(handle);
}

}  // namespace
