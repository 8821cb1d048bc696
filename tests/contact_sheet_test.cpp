// The contact sheet's limits below the public call: boxes larger than the call's own are still
// held to the sheet's pixel budget, with fewer thumbnails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playsdk/export/contact_sheet.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

namespace zw = zolp::writer;
namespace ex = zolp::exporter;

struct BudgetCase {
    const char* name;
    int box;    // thumbnail box, both ways
    int drawn;  // thumbnails of the 20 stretches drawn
};

class SheetBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(SheetBudget, LargeBoxesDrawFewerThumbnails) {
    const BudgetCase& c = GetParam();
    zolp_test::TempDir dir;
    const std::string src = dir.file("twenty_seconds.tmm"), png = dir.file("sheet.png");
    zw::RecordingSpec spec;
    spec.media.width = 176;
    spec.media.height = 144;
    spec.media.frame_count = 25 * 20;
    spec.media.reuse_frames = 25;
    spec.media.audio = zw::AudioKind::kNone;
    ASSERT_TRUE(zw::write_recording(src, spec, nullptr));
    ex::SheetOptions options;
    options.every_seconds = 1;
    options.thumb_width = options.thumb_height = c.box;
    std::string error;
    EXPECT_EQ(ex::export_contact_sheet({{src, ex::InputKind::kRecording}}, png, options, &error),
              c.drawn)
        << error;
}

// 48 Mi pixels hold 13 cells of a 1920 box (1926 x 1939 with its gap and label) and 60 of a
// 900 box.
INSTANTIATE_TEST_SUITE_P(Boxes, SheetBudget,
                         ::testing::Values(BudgetCase{"box_192", 192, 20},
                                           BudgetCase{"box_900", 900, 20},
                                           BudgetCase{"box_1920", 1920, 13}),
                         [](const ::testing::TestParamInfo<BudgetCase>& info) {
                             return info.param.name;
                         });

}  // namespace
