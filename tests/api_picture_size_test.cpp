// ZOLP_GetPictureSize: the size of the picture on show for every kind of handle, the size it was
// decoded at whatever the window's, while ZOLP_GetWidth and ZOLP_GetHeight keep their answers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/array_desc.h"
#include "support/player_support.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

namespace zw = zolp::writer;

// Gives every source the same short clip without sound, so the cases differ only in kind and
// picture size.
zw::MediaSpec picture(int width, int height) {
    zw::MediaSpec m;
    m.width = width;
    m.height = height;
    m.frame_count = 50;
    m.audio = zw::AudioKind::kNone;
    return m;
}

TEST(PictureSize, EveryKindAnswersTheSizeItsPicturesAreDecodedAt) {
    zolp_test::TempDir dir;
    const std::string rec = dir.file("rec.tmm"), block = dir.file("block.tmm"),
                      media = dir.file("wide.nvm");
    // Recording, block file, array and media file each get a size of their own, so an answer taken
    // from the wrong source shows up as a wrong number. The compressed case opens the block file
    // again and so shares its 320 by 240.
    zw::RecordingSpec rspec;
    rspec.media = picture(176, 144);
    ASSERT_TRUE(zw::write_recording(rec, rspec, nullptr));
    zw::BlockSpec bspec;
    bspec.media = picture(320, 240);
    ASSERT_TRUE(zw::write_block_file(block, bspec, nullptr));
    ASSERT_TRUE(zw::write_media_file(media, picture(256, 144), nullptr));
    zw::BlockSpec aspec;
    aspec.media = picture(240, 176);
    std::vector<zw::BlockInfo> infos;
    const std::vector<std::string> parts = zw::route_file_names(dir.file("part.tmm"), 2);
    ASSERT_TRUE(zw::write_block_route(parts, aspec, &infos));
    zolp_test::ArrayDesc desc;
    for (int k = 0; k < 2; ++k) {
        // The file's start time carries kTimeBaseOffset, which the table's times do not, so it is
        // taken off here. The 50 frames fill the 2 seconds given to each part.
        const DWORD begin = infos[k].file_info.StartTime() - zolp::block::kTimeBaseOffset;
        desc.add(parts[k], begin, begin + 2);
    }
    // The array's own span runs from the first part's begin to the last part's end, so the parts
    // must be added in time order.
    desc.array.dwBeginTime = desc.tables.front()->dwBeginTime;
    desc.array.dwEndTime = desc.tables.back()->dwEndTime;

    // The openers capture the paths and the array description by reference; both must outlive the
    // loop that calls them.
    const struct {
        const char* kind;
        std::function<long()> open;
        int width, height;
        unsigned long get_width;  // ZOLP_GetWidth's answer, as it was
        bool known_at_open;       // a media file's stream gives it before any picture
    } cases[] = {
        {"recording", [&] { return ZOLP_OpenFile(rec.c_str(), nullptr, nullptr); }, 176, 144, 176,
         false},
        {"block file",
         [&] {
             // These calls answer a status and hand the handle back through h. Folding failure
             // into 0 lets one ASSERT_NE check every kind.
             long h = 0;
             return ZOLP_OpenBlockFile(block.c_str(), h, 0, nullptr, nullptr) == 1 ? h : 0;
         },
         320, 240, 0, false},
        {"array",
         [&] {
             long h = 0;
             return ZOLP_OpenBlockFileArray(&desc.array, h, nullptr, nullptr) == 1 ? h : 0;
         },
         240, 176, 0, false},
        {"compressed block file",
         [&] {
             long h = 0;
             return ZOLP_OpenBlockFileByCompress(block.c_str(), h, 0, nullptr, nullptr) == 1 ? h
                                                                                             : 0;
         },
         320, 240, 0, false},
        {"media file", [&] { return ZOLP_OpenFile(media.c_str(), nullptr, nullptr); }, 256, 144, 0,
         true},
    };
    for (const auto& c : cases) {
        const long handle = c.open();
        ASSERT_NE(handle, 0) << c.kind;
        // No real size is negative, so a -1 still there after the call proves that a refused query
        // wrote nothing.
        int w = -1, h = -1;
        EXPECT_EQ(ZOLP_GetPictureSize(handle, &w, &h), c.known_at_open ? 1 : 0) << c.kind;
        if (!c.known_at_open) {
            EXPECT_EQ(w, -1) << c.kind << ": left as it was";
        }
        // A surface of another shape: the answer is the picture's, not the window's.
        ZOLP_HWND surface = ZOLP_CreateMemorySurface(100, 100);
        ASSERT_EQ(ZOLP_Play(handle, surface), 1) << c.kind;
        // Play may return before the first picture is decoded, hence the wait. The call that ends
        // it also fills w and h, replacing the -1 values checked below.
        EXPECT_TRUE(zolp_test::wait_until([&] { return ZOLP_GetPictureSize(handle, &w, &h) == 1; }))
            << c.kind;
        EXPECT_EQ(w, c.width) << c.kind;
        EXPECT_EQ(h, c.height) << c.kind;
        EXPECT_EQ(ZOLP_GetWidth(handle), c.get_width) << c.kind;
        // Both pointers may be null: the answer then only tells whether a size is known.
        EXPECT_EQ(ZOLP_GetPictureSize(handle, nullptr, nullptr), 1) << c.kind;
        // The handle is closed before its surface is destroyed, so the player never holds a window
        // that is gone. The old handle value is then asked again and must answer 0.
        ZOLP_CloseFile(handle);
        ZOLP_DestroyMemorySurface(surface);
        EXPECT_EQ(ZOLP_GetPictureSize(handle, &w, &h), 0) << c.kind << " once closed";
    }
    EXPECT_EQ(ZOLP_GetPictureSize(0, nullptr, nullptr), 0);
}

}  // namespace
