// The contact sheet: one thumbnail per stretch of a recording's, block file's or array's
// footage, each with its local time under it, in a grid written as a PNG file with FFmpeg's PNG
// encoder.
//
// Only key frames are decoded: the first key frame of each `every_seconds` stretch gives its
// thumbnail. Runs on the caller's thread with an FFmpeg table of its own; touches no player.
#pragma once

#include <string>
#include <vector>

#include "playsdk/export/export_frames.h"

namespace zolp::exporter {

struct SheetOptions {
    int every_seconds = 60;
    int columns = 6;
    int thumb_width = 192;  // pixels; the height keeps the picture's shape
};

constexpr int kMaxSheetThumbnails = 600;

// The thumbnails drawn, or -1 (nothing left behind) with `error` set.
int export_contact_sheet(const std::vector<ExportInput>& inputs, const std::string& output,
                         const SheetOptions& options, std::string* error);

}  // namespace zolp::exporter
