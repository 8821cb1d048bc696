// The ffmpeg command-line tool as a source of test streams and reference pictures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zolp_test {

inline bool have_ffmpeg() {
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

inline bool have_ffmpeg_encoder(const std::string& encoder) {
    std::string cmd = "ffmpeg -hide_banner -encoders 2>/dev/null | grep -qw " + encoder;
    return std::system(cmd.c_str()) == 0;
}

inline bool have_tool(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// What the reference tool reads of the first video stream of `path`: the `entries` (for example
// "codec_name,width,height,nb_read_frames") as one comma-separated line, in the stream's order.
// Everything a shell command writes on its standard output.
inline std::string command_output(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return "";
    std::string all;
    char line[256];
    while (std::fgets(line, sizeof(line), p) != nullptr) all += line;
    pclose(p);
    return all;
}

inline std::string ffprobe_video(const std::string& path, const std::string& entries) {
    std::string all = command_output(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=" + entries +
        " -of csv=p=0 '" + path + "' 2>&1");
    while (!all.empty() && (all.back() == '\n' || all.back() == '\r')) all.pop_back();
    return all;
}

// The whole file in one read (block files with a position track are 256 MB, mostly a hole: a
// read byte by byte takes minutes in the sanitizer build); empty when it cannot be read.
inline std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
    return bytes;
}

// Every picture of the video of `path` (a media file or a raw stream) in order, decoded by
// the reference tool from the start into the file `scratch`, as bottom-up BGR24; empty when
// it fails.
inline std::vector<uint8_t> reference_pictures(const std::string& path,
                                               const std::string& scratch) {
    std::string cmd = "ffmpeg -nostdin -v error -y -i '" + path +
                      "' -vf vflip -pix_fmt bgr24 -f rawvideo '" + scratch + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return read_all(scratch);
}

// Encodes `frames` pictures of the test pattern into a raw Annex-B stream ("libx264" gives
// H.264, "libx265" H.265); the first picture is a key frame with its parameter sets.
inline bool encode_test_stream(const std::string& encoder, int width, int height, int frames,
                               const std::string& out) {
    std::string format = encoder == "libx265" ? "hevc" : "h264";
    std::string extra = encoder == "libx265" ? " -x265-params log-level=none" : "";
    std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
        std::to_string(height) + ":rate=25 -frames:v " + std::to_string(frames) + " -c:v " +
        encoder + " -pix_fmt yuv420p" + extra + " -f " + format + " '" + out + "'";
    return std::system(cmd.c_str()) == 0;
}

// The first picture of `stream` as packed BGR24, rows flipped (bottom-up) when `flip` is set.
inline std::vector<uint8_t> reference_bgr24(const std::string& stream, const std::string& out,
                                            bool flip) {
    std::string cmd = "ffmpeg -nostdin -v error -y -i '" + stream + "' -frames:v 1 " +
                      (flip ? "-vf vflip " : "") + "-pix_fmt bgr24 -f rawvideo '" + out + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return read_all(out);
}

}  // namespace zolp_test
