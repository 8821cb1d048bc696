// The contact sheet and the route picture through the public header: the PNG read back with
// the ffmpeg tool against a reference decode of the source's key frame, the SVG's lines and
// marks against the track.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/ffmpeg_cli.h"
#include "support/media_files.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

namespace zw = zolp::writer;
using zolp_test::TempDir;

// The tests rebuild the sheet's geometry from these pixel sizes: two columns give a width of 6 + 2
// * (192 + 6) = 402, and a cell is its thumbnail's height plus 13 rows for the time. They must
// agree with what the export draws, or the size checks fail first.
constexpr int kThumbWidth = 192, kGap = 6, kLabel = 13;

// Decodes one picture of `input` to packed RGB, three bytes a pixel with no row padding, so pixel
// (x, y) starts at byte (y * width + x) * 3. `options` land before -i and so apply to the input.
std::vector<uint8_t> rgb_of(const std::string& input, const std::string& options,
                            const std::string& out) {
    const std::string cmd = "ffmpeg -nostdin -v error -y " + options + " -i '" + input +
                            "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + out + "'";
    // A failed command gives an empty vector, which the callers' size check turns into a test
    // failure before any pixel is indexed.
    if (std::system(cmd.c_str()) != 0) return {};
    return zolp_test::read_all(out);
}

TEST(Sheet, ThumbnailsAreTheKeyFramesOfEachStretch) {
    if (!zolp_test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    const std::string src = dir.file("drive.tmm"), png = dir.file("sheet.png");
    zw::BlockSpec spec;
    spec.media.frame_count = 150;  // 6 s, a key frame each second
    zw::BlockInfo info;
    ASSERT_TRUE(zw::write_block_file(src, spec, &info));
    long h = 0;
    ASSERT_EQ(ZOLP_OpenBlockFile(src.c_str(), h, 0, nullptr, nullptr), 1);
    // Stretches of 2 s in two columns: 6 s make three thumbnails, so the second row is half filled
    // and its last cell can be checked for being empty.
    EXPECT_EQ(ZOLP_ExportContactSheet(h, png.c_str(), 2, 2), 3);  // seconds 0, 2 and 4

    // Integer division: 192 * 288 / 352 gives 157, so a cell is 170 high and the sheet is 402 x
    // 358. The 352 x 288 is the picture size the spec has when none is set.
    const int thumb_h = kThumbWidth * 288 / 352, cell_h = thumb_h + kLabel;
    const int width = kGap + 2 * (kThumbWidth + kGap), height = kGap + 2 * (cell_h + kGap);
    EXPECT_EQ(zolp_test::ffprobe_video(png, "codec_name,width,height"),
              "png," + std::to_string(width) + "," + std::to_string(height));
    const std::vector<uint8_t> sheet = rgb_of(png, "", dir.file("sheet.rgb"));
    ASSERT_EQ(sheet.size(), static_cast<size_t>(width) * height * 3);

    // The second thumbnail is the picture at second 2 (frame 50), as the reference scales it.
    const zw::BlockFrameRecord* key = nullptr;
    // Counts video frames alone, since the records also hold other types. The type test comes
    // first in the condition, so `video` grows only on video frames; at 25 a second, index 50 is
    // the first frame of second 2.
    int video = 0;
    for (const zw::BlockFrameRecord& f : info.frames)
        if (f.type < zolp::block::kFrameTypeAudio && video++ == 50) key = &f;
    ASSERT_NE(key, nullptr);
    const std::vector<uint8_t> file = zolp_test::read_all(src);
    {
        // The record's offset points at the frame's header, so the header is skipped and
        // `data_len` bytes of bare H.264 are written. The enclosing braces close the stream, which
        // flushes it, before ffmpeg opens the file.
        std::ofstream es(dir.file("key.h264"), std::ios::binary);
        es.write(reinterpret_cast<const char*>(file.data()) + key->offset +
                     zolp::block::kFrameHeaderSize,
                 key->data_len);
    }
    // Scales to exactly the thumbnail's size, so both pictures can be compared byte by byte. The
    // format is named with -f because the file is a bare stream with no container.
    const std::string scaled_cmd =
        "ffmpeg -nostdin -v error -y -f h264 -i '" + dir.file("key.h264") +
        "' -vf scale=" + std::to_string(kThumbWidth) + ":" + std::to_string(thumb_h) +
        ":flags=bilinear -f rawvideo -pix_fmt rgb24 '" + dir.file("thumb.rgb") + "'";
    ASSERT_EQ(std::system(scaled_cmd.c_str()), 0);
    const std::vector<uint8_t> thumb = zolp_test::read_all(dir.file("thumb.rgb"));
    ASSERT_EQ(thumb.size(), static_cast<size_t>(kThumbWidth) * thumb_h * 3);
    std::vector<uint8_t> cell;
    // The second cell of the first row: x0 is 6 + 192 + 6 = 204 and y0 is 6.
    const int x0 = kGap + kThumbWidth + kGap, y0 = kGap;
    // Cuts the thumbnail out row by row, as a sheet row is 402 pixels and a thumbnail row 192. The
    // first row copied starts at byte (6 * 402 + 204) * 3 = 7848.
    for (int y = 0; y < thumb_h; ++y)
        cell.insert(cell.end(), sheet.begin() + ((y0 + y) * width + x0) * 3,
                    sheet.begin() + ((y0 + y) * width + x0 + kThumbWidth) * 3);
    // A mean difference below 6 levels of 255 is accepted rather than equality, because two
    // scalers and colour conversions need not round alike.
    EXPECT_LT(zolp_test::mean_abs_diff(cell, thumb), 6.0);

    // Each drawn cell has its time under it; the fourth cell stays empty.
    auto ink_in = [&](int cx, int cy, int top, int rows) {
        // Looks at the red byte alone and counts those equal to 230, the value taken here for the
        // label's text. `top` and `rows` are relative to the cell's corner (cx, cy).
        int ink = 0;
        for (int y = top; y < top + rows; ++y)
            for (int x = 0; x < kThumbWidth; ++x)
                ink += sheet[((cy + y) * width + cx + x) * 3] == 230;
        return ink;
    };
    // Corner of the second column and second row, (204, 182), where a fourth thumbnail would be.
    const int col1 = kGap + kThumbWidth + kGap, row1 = kGap + cell_h + kGap;
    // The label's 13 rows begin right under the thumbnail, at row 157 of the cell.
    EXPECT_GT(ink_in(kGap, kGap, thumb_h, kLabel), 50);
    EXPECT_GT(ink_in(kGap, row1, thumb_h, kLabel), 50);
    EXPECT_EQ(ink_in(col1, row1, 0, cell_h), 0);
    // One pixel ten in from the empty cell's corner has the background's 32, so the cell is
    // background and not merely without text.
    EXPECT_EQ(sheet[((row1 + 10) * width + col1 + 10) * 3], 32);
    ZOLP_CloseFile(h);
}

TEST(Sheet, RefusalsLeaveNothingBehind) {
    TempDir dir;
    const std::string src = dir.file("drive.tmm"), png = dir.file("sheet.png");
    zw::RecordingSpec spec;
    spec.media.frame_count = 25;
    ASSERT_TRUE(zw::write_recording(src, spec, nullptr));
    // Kept to show after the refusals that the recording was not touched, which matters for the
    // call that names the recording itself as its output.
    const std::vector<uint8_t> before = zolp_test::read_all(src);
    long h = 0;
    ASSERT_EQ(ZOLP_OpenFile(src.c_str(), h, nullptr, nullptr), 1);
    // One bad argument at a time: no seconds, no columns, no path, no handle, and the source as
    // the target.
    EXPECT_EQ(ZOLP_ExportContactSheet(h, png.c_str(), 0, 6), -1);
    EXPECT_EQ(ZOLP_ExportContactSheet(h, png.c_str(), 60, 0), -1);
    EXPECT_EQ(ZOLP_ExportContactSheet(h, nullptr, 60, 6), -1);
    EXPECT_EQ(ZOLP_ExportContactSheet(0, png.c_str(), 60, 6), -1);
    EXPECT_EQ(ZOLP_ExportContactSheet(h, src.c_str(), 60, 6), -1);
    // Has to run before the last export, which does create the PNG.
    EXPECT_NE(::access(png.c_str(), F_OK), 0);
    EXPECT_EQ(zolp_test::read_all(src), before);
    // A recording draws too: one thumbnail for its one stretch.
    EXPECT_EQ(ZOLP_ExportContactSheet(h, png.c_str(), 60, 6), 1);
    ZOLP_CloseFile(h);
}

struct ShapeCase {
    // Becomes part of the test's name, where gtest takes only letters, digits and underscores.
    const char* name;
    int width, height;     // the recording's pictures
    int thumb_w, thumb_h;  // the thumbnail in its 192 x 192 box
};

class SheetShapes : public ::testing::TestWithParam<ShapeCase> {};

// However high a picture is for its width, its thumbnail fits a 192 x 192 box with its shape
// kept, centred in a cell as wide as the box; the sheet stays the size of its cells.
TEST_P(SheetShapes, ThumbnailFitsTheBox) {
    if (!zolp_test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    const ShapeCase& c = GetParam();
    TempDir dir;
    const std::string src = dir.file("drive.tmm"), png = dir.file("sheet.png");
    zw::RecordingSpec spec;
    spec.media.width = c.width;
    spec.media.height = c.height;
    spec.media.frame_count = 50;  // two stretches of a second
    spec.media.audio = zw::AudioKind::kNone;
    ASSERT_TRUE(zw::write_recording(src, spec, nullptr));
    long h = 0;
    ASSERT_EQ(ZOLP_OpenFile(src.c_str(), h, nullptr, nullptr), 1);
    EXPECT_EQ(ZOLP_ExportContactSheet(h, png.c_str(), 1, 2), 2);
    ZOLP_CloseFile(h);
    // Two thumbnails in two columns make a single row, so the height holds one cell: 6 + 170 + 6
    // for "cif", 6 + 205 + 6 for the others.
    const int cell_h = c.thumb_h + kLabel;
    const int width = kGap + 2 * (kThumbWidth + kGap), height = kGap + cell_h + kGap;
    ASSERT_EQ(zolp_test::ffprobe_video(png, "width,height"),
              std::to_string(width) + "," + std::to_string(height));
    const std::vector<uint8_t> sheet = rgb_of(png, "", dir.file("sheet.rgb"));
    ASSERT_EQ(sheet.size(), static_cast<size_t>(width) * height * 3);
    // The picture's columns are drawn, the box's beside them are left as background.
    const int left = kGap + (kThumbWidth - c.thumb_w) / 2;
    // Examines the first cell only. For "tall_64x1024" the picture starts at x = 6 + (192 - 12) /
    // 2 = 96 and is 12 columns wide; all other columns of the box count as beside it.
    int drawn = 0, beside = 0;
    for (int y = kGap; y < kGap + c.thumb_h; ++y)
        for (int x = kGap; x < kGap + kThumbWidth; ++x) {
            // Red and green must both be 32, so a picture pixel that matches in one channel still
            // counts as drawn.
            const bool background = sheet[(static_cast<size_t>(y) * width + x) * 3] == 32 &&
                                    sheet[(static_cast<size_t>(y) * width + x) * 3 + 1] == 32;
            if (x >= left && x < left + c.thumb_w)
                drawn += !background;
            else
                beside += !background;
        }
    // Half is enough, since a picture may hold pixels of the background's colour. For
    // "narrow_16x2048" that means more than 192 of 2 * 192 pixels.
    EXPECT_GT(drawn, c.thumb_w * c.thumb_h / 2);
    EXPECT_EQ(beside, 0);
}

// The longer side becomes 192 and the other follows: 64 x 1024 gives 12 x 192, while 16 x 2048
// would give a width of 1.5 and is expected as 2.
INSTANTIATE_TEST_SUITE_P(Shapes, SheetShapes,
                         ::testing::Values(ShapeCase{"cif", 352, 288, 192, 192 * 288 / 352},
                                           ShapeCase{"narrow_16x2048", 16, 2048, 2, 192},
                                           ShapeCase{"tall_64x1024", 64, 1024, 12, 192},
                                           ShapeCase{"square_480x480", 480, 480, 192, 192}),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                             return info.param.name;
                         });

TEST(Route, PictureHoldsTheTrackItsEndsAndItsMinutes) {
    TempDir dir;
    const std::string src = dir.file("drive.tmm"), svg = dir.file("route.svg");
    zw::BlockSpec spec;
    spec.media.width = 176;
    spec.media.height = 144;
    spec.media.frame_count = 25 * 130;  // 130 s: two whole minutes
    spec.media.reuse_frames = 25;
    spec.media.audio = zw::AudioKind::kNone;
    spec.position_track = true;
    zw::BlockInfo info;
    ASSERT_TRUE(zw::write_block_file(src, spec, &info));
    long h = 0;
    ASSERT_EQ(ZOLP_OpenBlockFile(src.c_str(), h, 0, nullptr, nullptr), 1);
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int skipped = -1;
    EXPECT_EQ(ZOLP_ExportTrack(h, svg.c_str(), ZOLP_TRACK_SVG, &skipped), 130);
    EXPECT_EQ(skipped, 0);
    ZOLP_CloseFile(h);
    const bool xmllint = zolp_test::have_tool("xmllint");
    if (xmllint) {
        EXPECT_EQ(std::system(("xmllint --noout '" + svg + "'").c_str()), 0);
    }
    const std::vector<uint8_t> bytes = zolp_test::read_all(svg);
    const std::string text(bytes.begin(), bytes.end());
    std::smatch m;
    // [^>]* keeps the match inside one tag, so the points belong to the element with the id
    // "route".
    ASSERT_TRUE(std::regex_search(text, m, std::regex("id=\"route\"[^>]*points=\"([^\"]*)\"")));
    // A named copy, because the regex iterators below point into the string they walk and it has
    // to outlive them.
    const std::string route = m[1];
    const std::regex pair("(-?[0-9.]+),(-?[0-9.]+)");
    std::vector<std::pair<double, double>> xy;
    for (auto it = std::sregex_iterator(route.begin(), route.end(), pair);
         it != std::sregex_iterator(); ++it)
        xy.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
    // One point for each second of the track, the same 130 the export returned.
    ASSERT_EQ(xy.size(), 130u);
    // Scaled to fit: inside the picture, from the lower left (south-west) to the upper right.
    for (const auto& p : xy) {
        EXPECT_GE(p.first, 0.0);
        EXPECT_LE(p.first, 800.0);
        EXPECT_GE(p.second, 0.0);
        EXPECT_LE(p.second, 500.0);
    }
    // SVG's y grows downwards, so a track that runs north-east ends with a larger x and a smaller
    // y than it began with.
    EXPECT_LT(xy.front().first, xy.back().first);
    EXPECT_GT(xy.front().second, xy.back().second);
    EXPECT_NE(text.find("<circle id=\"start\""), std::string::npos);
    EXPECT_NE(text.find("<circle id=\"end\""), std::string::npos);
    // Marks fall at 60 s and 120 s; the next would be at 180 s, past the track's 130 s.
    EXPECT_NE(text.find(">1 min</text>"), std::string::npos);
    EXPECT_NE(text.find(">2 min</text>"), std::string::npos);
    EXPECT_EQ(text.find(">3 min</text>"), std::string::npos);
    EXPECT_NE(text.find("id=\"speed\""), std::string::npos);
    // Skips last, so the checks above run without xmllint too. A failure among them still counts,
    // as gtest reports a failed test as failed even if it skips later.
    if (!xmllint) GTEST_SKIP() << "xmllint is not installed: the SVG was not validated";
}

}  // namespace
