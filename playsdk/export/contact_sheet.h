// The contact sheet: one thumbnail per stretch of a recording's, block file's or array's
// footage, each with its local time under it, in a grid written as a PNG file with FFmpeg's PNG
// encoder.
//
// Only key frames are decoded: the first key frame of each `every_seconds` stretch gives its
// thumbnail. Runs on the caller's thread with an FFmpeg table of its own; touches no player.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "playsdk/export/export_frames.h"
#include "playsdk/export/picture_file.h"

namespace zolp::exporter {

// Each thumbnail fits a box of thumb_width x thumb_height pixels with the picture's shape kept:
// as wide as the box, or as high as it for pictures higher than the box's shape.
struct SheetOptions {
    int every_seconds = 60;
    int columns = 6;
    int thumb_width = 192;
    int thumb_height = 192;
    PictureFormat format = PictureFormat::kPng;
};

constexpr int kMaxSheetThumbnails = 600;
// The sheet's pixels, at most: fewer thumbnails are drawn where larger boxes would pass it.
constexpr int64_t kMaxSheetPixels = 48ll * 1024 * 1024;

// The thumbnails drawn, or -1 (nothing left behind) with `error` set. The output may be none
// of the inputs, nor any of `also_inputs` (files not read, such as unplayed array members).
int export_contact_sheet(const std::vector<ExportInput>& inputs, const std::string& output,
                         const SheetOptions& options, std::string* error,
                         const std::vector<std::string>& also_inputs = {});

}  // namespace zolp::exporter
