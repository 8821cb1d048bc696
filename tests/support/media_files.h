// Media files for the media-file player's tests, made by the ffmpeg tool from its synthetic
// sources (the test pattern, a sine tone), and the reference pictures and BMP reading that
// check what the player shows.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/ffmpeg_cli.h"

namespace zolp_test {

struct MediaFixture {
    std::string video = "libx264";  // encoder
    std::string audio = "aac";      // encoder; empty: no sound
    std::string format = "mp4";     // container
    int width = 320;
    int height = 240;
    int fps = 25;
    int gop = 25;
    double seconds = 2.0;
    int tone_hz = 1000;
    int sample_rate = 48000;
};

inline bool make_media_file(const std::string& path, const MediaFixture& f) {
    std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + std::to_string(f.width) + "x" +
        std::to_string(f.height) + ":rate=" + std::to_string(f.fps);
    if (!f.audio.empty())
        cmd += " -f lavfi -i sine=frequency=" + std::to_string(f.tone_hz) +
               ":sample_rate=" + std::to_string(f.sample_rate);
    cmd += " -t " + std::to_string(f.seconds) + " -c:v " + f.video + " -g " +
           std::to_string(f.gop) + " -bf 0 -pix_fmt yuv420p";
    if (f.video == "libx265") cmd += " -x265-params log-level=none";
    cmd += f.audio.empty() ? " -an" : " -c:a " + f.audio;
    cmd += " -f " + f.format + " '" + path + "'";
    return std::system(cmd.c_str()) == 0;
}

// Picture `n` (counted from 0) of the file's video, decoded by the reference tool from the
// start, as bottom-up BGR24.
inline std::vector<uint8_t> reference_picture(const std::string& path, int n,
                                              const std::string& scratch) {
    std::string cmd = "ffmpeg -nostdin -v error -y -i '" + path + "' -vf 'select=eq(n\\," +
                      std::to_string(n) + "),vflip' -frames:v 1 -pix_fmt bgr24 -f rawvideo '" +
                      scratch + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return read_all(scratch);
}

struct BmpPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgr;  // bottom-up rows of width * 3 bytes, padding removed
};

inline uint32_t le32_at(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A 24-bit BMP as the snapshots write it; an empty picture when it is not one.
inline BmpPicture read_bmp24(const std::string& path) {
    BmpPicture pic;
    std::vector<uint8_t> b = read_all(path);
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || b[28] != 24) return pic;
    const int w = static_cast<int>(le32_at(b, 18)), h = static_cast<int>(le32_at(b, 22));
    const size_t row = static_cast<size_t>(w) * 3, padded = (row + 3) / 4 * 4;
    const size_t offset = le32_at(b, 10);
    if (w <= 0 || h <= 0 || b.size() < offset + padded * h) return pic;
    pic.width = w;
    pic.height = h;
    for (int y = 0; y < h; ++y)
        pic.bgr.insert(pic.bgr.end(), b.begin() + offset + y * padded,
                       b.begin() + offset + y * padded + row);
    return pic;
}

// Mean absolute difference per byte; a large value when the sizes differ.
inline double mean_abs_diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / static_cast<double>(a.size());
}

}  // namespace zolp_test
