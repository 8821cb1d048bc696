// The route picture as pixels: the drawing of route_svg.h (the same line, marks, labels and speed
// strip, at the same places) rasterised by our own code, anti-aliased, and written as a PNG or
// JPEG file. Any thread; the writer loads an FFmpeg table of its own for the encoder.
#pragma once

#include <string>
#include <vector>

#include "playsdk/export/picture_file.h"
#include "playsdk/export/route_svg.h"

namespace zolp::exporter {

// The drawing in packed RGB, rows top-down, `d.width` x `d.height` pixels (rounded).
std::vector<unsigned char> draw_route(const RouteDrawing& d, int* width, int* height);

// Writes the route picture of `points` into `output` (replaced only when whole; never one of
// `not_outputs`); false, nothing left behind, with the reason.
bool export_route_picture(const std::vector<TrackPoint>& points, const std::string& output,
                          PictureFormat format, const std::vector<std::string>& not_outputs,
                          std::string* error);

}  // namespace zolp::exporter
