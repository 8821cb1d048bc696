// Reference pictures for what a player shows: a block file's pictures decoded by the ffmpeg
// tool, and a memory surface's pixels in the same row order, to be compared picture by picture.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/ffmpeg_cli.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace zolp_test {

// Every video picture of the block file at `path` (written with `info`), in order, decoded by
// the reference tool into bottom-up BGR24 as a snapshot is: the file's video frame data as one
// stream. `scratch` names a directory for the stream and the decode. Empty when it fails.
inline std::vector<uint8_t> block_reference_pictures(const std::string& path,
                                                     const zolp::writer::BlockInfo& info,
                                                     const std::string& scratch) {
    const std::vector<uint8_t> file = read_all(path);
    const std::string stream = scratch + "/reference.h264";
    {
        std::ofstream s(stream, std::ios::binary);
        for (const zolp::writer::BlockFrameRecord& f : info.frames)
            if (f.valid && f.type <= 1 &&
                static_cast<size_t>(f.offset) + 48 + f.data_len <= file.size())
                s.write(reinterpret_cast<const char*>(file.data() + f.offset + 48), f.data_len);
    }
    return reference_pictures(stream, scratch + "/reference.raw");
}

// Picture `n` of pictures of `bytes` each, as block_reference_pictures gives them; empty past
// the end.
inline std::vector<uint8_t> picture_of(const std::vector<uint8_t>& pictures, size_t bytes,
                                       size_t n) {
    if ((n + 1) * bytes > pictures.size()) return {};
    return std::vector<uint8_t>(pictures.begin() + n * bytes, pictures.begin() + (n + 1) * bytes);
}

// The surface's pixels as bottom-up BGR24 rows, as a snapshot and the reference decode hold
// them; empty when it is no surface.
inline std::vector<uint8_t> surface_bottom_up(ZOLP_HWND surface) {
    int width = 0, height = 0;
    const int need = ZOLP_ReadMemorySurface(surface, nullptr, 0, &width, &height);
    if (need <= 0) return {};
    std::vector<uint8_t> top_down(static_cast<size_t>(need));
    if (ZOLP_ReadMemorySurface(surface, top_down.data(), need, &width, &height) != need) return {};
    const size_t row = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> out(top_down.size());
    for (int y = 0; y < height; ++y)
        std::copy_n(top_down.begin() + static_cast<long>((height - 1 - y) * row), row,
                    out.begin() + static_cast<long>(y * row));
    return out;
}

}  // namespace zolp_test
