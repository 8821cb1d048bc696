// The writer's pictures show the time the viewer shows for them: the local date and time of
// their instant, for recordings (which count UTC) and block files (whose clock runs eight hours
// ahead) alike. Read back through the library: the picture on show in a memory surface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/player_support.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

namespace zw = zolp::writer;

constexpr int kWidth = 176, kHeight = 144;
constexpr uint32_t kInstant = 1700000000u;  // 2023-11-14 22:13:20 UTC

void set_zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

zw::MediaSpec small() {
    zw::MediaSpec m;
    m.width = kWidth;
    m.height = kHeight;
    m.frame_count = 10;
    m.audio = zw::AudioKind::kNone;
    return m;
}

// The first picture of a file as the library shows it (BGR rows, top first).
std::vector<unsigned char> first_picture(const std::function<long(zolp_test::Shown*)>& open) {
    zolp_test::Shown shown;
    const long handle = open(&shown);
    EXPECT_NE(handle, 0);
    if (handle == 0) return {};
    ZOLP_HWND surface = ZOLP_CreateMemorySurface(kWidth, kHeight);
    EXPECT_EQ(ZOLP_Play(handle, surface), 1);
    EXPECT_TRUE(zolp_test::wait_until([&] { return shown.size() >= 1; }));
    ZOLP_Pause(handle, 1);
    std::vector<unsigned char> pixels(kWidth * kHeight * 3);
    ZOLP_ReadMemorySurface(surface, pixels.data(), static_cast<int>(pixels.size()), nullptr,
                           nullptr);
    ZOLP_CloseFile(handle);
    ZOLP_DestroyMemorySurface(surface);
    return pixels;
}

// Pixels of the date and time lines of the pictures' text box (rows 20 to 55, the box's 124
// columns at this size) that differ by more than 100 in a colour: the text differs there.
int text_differences(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    int differ = 0;
    for (int y = 20; y < 56; ++y)
        for (int x = 0; x < 124; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (static_cast<size_t>(y) * kWidth + x) * 3 + c;
                if (std::abs(a[i] - b[i]) > 100) {
                    ++differ;
                    break;
                }
            }
    return differ;
}

long open_recording(const std::string& path, zolp_test::Shown* shown) {
    return ZOLP_OpenFile(path.c_str(), &zolp_test::Shown::Callback, shown);
}

TEST(WriterClock, PicturesShowTheLocalTimeOfTheirInstantInEveryKind) {
    zolp_test::TempDir dir;
    // In UTC: a recording and a block file of the same instant show the same time.
    set_zone("UTC");
    const std::string rec = dir.file("rec.tmm"), block = dir.file("block.tmm");
    zw::RecordingSpec rspec;
    rspec.media = small();
    rspec.start_time = kInstant;
    ASSERT_TRUE(zw::write_recording(rec, rspec, nullptr));
    zw::BlockSpec bspec;
    bspec.media = small();
    bspec.start_time = kInstant + 28800;  // the block clock of that instant
    ASSERT_TRUE(zw::write_block_file(block, bspec, nullptr));
    // Eight hours later in UTC is the same wall time as that instant in UTC+8.
    const std::string later = dir.file("later.tmm");
    rspec.start_time = kInstant + 28800;
    ASSERT_TRUE(zw::write_recording(later, rspec, nullptr));
    set_zone("CST-8");  // eight hours east of UTC, without the time-zone files
    const std::string east = dir.file("east.tmm");
    rspec.start_time = kInstant;
    ASSERT_TRUE(zw::write_recording(east, rspec, nullptr));
    set_zone("UTC");

    const auto from_rec =
        first_picture([&](zolp_test::Shown* s) { return open_recording(rec, s); });
    const auto from_block = first_picture([&](zolp_test::Shown* s) {
        long h = 0;
        return ZOLP_OpenBlockFile(block.c_str(), h, 0, &zolp_test::Shown::Callback, s) == 1 ? h : 0;
    });
    const auto from_later =
        first_picture([&](zolp_test::Shown* s) { return open_recording(later, s); });
    const auto from_east =
        first_picture([&](zolp_test::Shown* s) { return open_recording(east, s); });
    ASSERT_FALSE(from_rec.empty() || from_block.empty() || from_later.empty() || from_east.empty());
    // The two files of one instant agree; the recording written in UTC+8 shows what eight hours
    // later shows in UTC; and the check sees a change of time at all.
    EXPECT_LT(text_differences(from_rec, from_block), 20);
    EXPECT_LT(text_differences(from_east, from_later), 20);
    EXPECT_GT(text_differences(from_rec, from_later), 60);
}

}  // namespace
