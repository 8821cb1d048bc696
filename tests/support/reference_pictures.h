// Reference pictures for what a player shows: a block file's or a recording's pictures decoded
// by the ffmpeg tool, and a memory surface's pixels in the same row order, to be compared
// picture by picture; and which reference picture a snapshot shows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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

// The coded video of a recording as one stream: every valid video record's bytes after its
// record header and the unit's own frame header. False when a record lies past the file's end.
inline bool recording_stream(const std::string& rec, const zolp::writer::RecordingInfo& info,
                             const std::string& out) {
    std::vector<uint8_t> file = read_all(rec);
    std::ofstream s(out, std::ios::binary);
    for (const zolp::writer::RecordInfo& r : info.records) {
        if (!r.valid || r.stream_kind != 11) continue;
        size_t at = static_cast<size_t>(r.offset) + 4 + 56 + 56;
        size_t len = static_cast<size_t>(r.nSize) - 112;
        if (at + len > file.size()) return false;
        s.write(reinterpret_cast<const char*>(file.data() + at), static_cast<std::streamsize>(len));
    }
    return static_cast<bool>(s);
}

// Every video picture of the recording at `path` (written with `info`), as
// block_reference_pictures gives a block file's. Empty when it fails.
inline std::vector<uint8_t> recording_reference_pictures(const std::string& path,
                                                         const zolp::writer::RecordingInfo& info,
                                                         const std::string& scratch) {
    const std::string stream = scratch + "/reference.h264";
    if (!recording_stream(path, info, stream)) return {};
    return reference_pictures(stream, scratch + "/reference.raw");
}

// The reference picture a snapshot (a BMP file's bytes) is nearest to, with the mean difference
// per byte; index -1 when the snapshot is not a picture of that size.
struct NearestPicture {
    int index = -1;
    double mean = 0;
};
inline NearestPicture nearest_picture(const std::vector<uint8_t>& bmp,
                                      const std::vector<uint8_t>& ref, size_t picture_bytes) {
    NearestPicture best;
    if (bmp.size() != picture_bytes + 54 || picture_bytes == 0) return best;
    for (size_t n = 0; (n + 1) * picture_bytes <= ref.size(); ++n) {
        double sum = 0;
        const uint8_t* r = ref.data() + n * picture_bytes;
        for (size_t i = 0; i < picture_bytes; ++i)
            sum += std::abs(static_cast<int>(bmp[54 + i]) - static_cast<int>(r[i]));
        const double mean = sum / static_cast<double>(picture_bytes);
        if (best.index < 0 || mean < best.mean) best = {static_cast<int>(n), mean};
    }
    return best;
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
