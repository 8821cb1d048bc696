// The picture files the exports write (contact sheets, route pictures): packed RGB pixels
// encoded with FFmpeg's PNG or JPEG (baseline JFIF, 4:2:0, full-range BT.601) encoder. Any
// thread, with an FFmpeg table loaded for the exports (ZOL_LibrarySet::kExport) by the caller.
#pragma once

#include <string>
#include <vector>

#include "playsdk/decode/zol_h264_sdk.h"

namespace zolp::exporter {

enum class PictureFormat { kPng, kJpeg };

// The whole file of `rgb` (width x height pixels, 3 bytes each, rows top-down and packed) in
// `format` into *file; false with the reason.
bool encode_picture(const ZOL_H264_Sdk& sdk, const std::vector<unsigned char>& rgb, int width,
                    int height, PictureFormat format, std::vector<unsigned char>* file,
                    std::string* error);

}  // namespace zolp::exporter
