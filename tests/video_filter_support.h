// Test streams for the decoder-renderer: coded video made by the ffmpeg command-line tool,
// split into access units and wrapped in 56-byte frame headers, and reference pictures decoded
// by the same tool.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/le_bytes.h"
#include "platform/win_types.h"
#include "playsdk/formats/recording_format.h"

namespace zolp_test {

using Bytes = std::vector<uint8_t>;

inline bool HaveFfmpeg() {
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

inline Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct StreamParams {
    bool hevc = false;
    int width = 352;
    int height = 288;
    int frames = 10;
    int gop = 10;  // 1: every picture is a key frame
};

// Encodes a synthetic moving picture; the coded stream is written to `path`. False if the
// tool failed.
inline bool EncodeStream(const StreamParams& s, const std::string& path) {
    std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                      ":rate=25 -frames:v " + std::to_string(s.frames) + " -pix_fmt yuv420p ";
    if (s.hevc)
        cmd += "-c:v libx265 -preset ultrafast -x265-params log-level=error:bframes=0:keyint=" +
               std::to_string(s.gop) + " -f hevc ";
    else
        cmd += "-c:v libx264 -preset ultrafast -bf 0 -g " + std::to_string(s.gop) + " -f h264 ";
    cmd += "'" + path + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Decodes `path` to top-down BGR24 pictures of width x height, as the reference.
inline std::vector<Bytes> ReferencePictures(const std::string& path, int width, int height) {
    std::string out = path + ".bgr";
    std::string cmd = "ffmpeg -nostdin -v error -y -threads 1 -i '" + path +
                      "' -f rawvideo -pix_fmt bgr24 '" + out + "' >/dev/null 2>&1";
    std::vector<Bytes> pictures;
    if (std::system(cmd.c_str()) != 0) return pictures;
    Bytes all = ReadAll(out);
    size_t size = static_cast<size_t>(width) * height * 3;
    for (size_t off = 0; off + size <= all.size(); off += size)
        pictures.emplace_back(all.begin() + off, all.begin() + off + size);
    return pictures;
}

struct AccessUnit {
    Bytes bytes;
    bool key = false;
};

// Splits an Annex-B stream into access units (parameter sets and SEI travel with the picture
// that follows them).
inline std::vector<AccessUnit> SplitAccessUnits(const Bytes& s, bool hevc) {
    std::vector<size_t> starts;  // offset of each start code
    std::vector<size_t> nal;     // offset of each NAL header
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
            nal.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<AccessUnit> units;
    AccessUnit current;
    bool has_vcl = false;
    size_t au_start = 0;
    for (size_t k = 0; k < nal.size(); ++k) {
        size_t p = nal[k];
        if (p + 3 > s.size()) break;
        bool vcl, first, starts_au_if_vcl_seen, key;
        if (hevc) {
            int type = (s[p] >> 1) & 0x3f;
            vcl = type < 32;
            first = vcl && (s[p + 2] & 0x80) != 0;
            starts_au_if_vcl_seen = (type >= 32 && type <= 35) || type == 39;
            key = type >= 16 && type <= 21;
        } else {
            int type = s[p] & 0x1f;
            vcl = type >= 1 && type <= 5;
            first = vcl && (s[p + 1] & 0x80) != 0;
            starts_au_if_vcl_seen = type == 6 || type == 7 || type == 8 || type == 9;
            key = type == 5;
        }
        if (has_vcl && (starts_au_if_vcl_seen || first)) {
            current.bytes.assign(s.begin() + au_start, s.begin() + starts[k]);
            units.push_back(current);
            current = AccessUnit();
            has_vcl = false;
            au_start = starts[k];
        }
        if (vcl) has_vcl = true;
        if (key) current.key = true;
    }
    if (has_vcl) {
        current.bytes.assign(s.begin() + au_start, s.end());
        units.push_back(current);
    }
    return units;
}

struct UnitHead {
    uint8_t frame_code = 0;
    uint8_t stream_kind = 11;
    uint8_t frame_rate = 25;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t time = 0;
};

// A frame unit: the 56-byte frame header, written by the format's own Serialize, followed by
// `payload`.
inline Bytes MakeUnit(const UnitHead& h, const Bytes& payload) {
    using namespace zolp::rec;
    Bytes u(kFrameHeadSize + payload.size(), 0);
    tag_FRAMEHEAD head{};
    head.length = static_cast<uint32_t>(u.size());
    head.frame_code = h.frame_code;
    head.stream_kind = h.stream_kind;
    head.frame_rate = h.frame_rate;
    head.width = h.width;
    head.height = h.height;
    head.time = h.time;
    head.SetTypeText(h.stream_kind == kStreamAudio
                         ? "AFRAME"
                         : (h.frame_code == kFrameCodeKey ? "IFRAME" : "PFRAME"));
    head.Serialize(u.data());
    std::copy(payload.begin(), payload.end(), u.begin() + kFrameHeadSize);
    return u;
}

// The video units of a stream at 25 per second from `time0`.
inline std::vector<Bytes> VideoUnits(const std::vector<AccessUnit>& aus, int width, int height,
                                     uint32_t time0 = 1700000000, int rate = 25) {
    std::vector<Bytes> units;
    for (size_t i = 0; i < aus.size(); ++i) {
        UnitHead h;
        h.frame_code = aus[i].key ? 10 : 0;
        h.frame_rate = static_cast<uint8_t>(rate);
        h.width = static_cast<uint16_t>(width);
        h.height = static_cast<uint16_t>(height);
        h.time = time0 + static_cast<uint32_t>(i / 25);
        units.push_back(MakeUnit(h, aus[i].bytes));
    }
    return units;
}

// The end-of-stream unit: a video header with no data.
inline Bytes EndOfStreamUnit() {
    UnitHead h;
    return MakeUnit(h, Bytes());
}

// An IMA ADPCM voice frame of `codes` code bytes (two codes each) after a 4-byte head and the
// 4-byte state (predictor, step index).
inline Bytes VoiceFrame(int16_t predictor, uint8_t step_index, const Bytes& codes) {
    Bytes f(8 + codes.size(), 0);
    f[1] = 1;
    f[2] = static_cast<uint8_t>((4 + codes.size()) / 2);
    zolp::wr_u16(f.data() + 4, static_cast<uint16_t>(predictor));
    f[6] = step_index;
    std::copy(codes.begin(), codes.end(), f.begin() + 8);
    return f;
}

// Every picture drawn into a memory surface (top-down BGR24).
struct Drawn {
    std::mutex m;
    std::vector<Bytes> pictures;
    static void Callback(HWND, const unsigned char* bgr, int w, int h, void* user) {
        auto* self = static_cast<Drawn*>(user);
        std::lock_guard<std::mutex> lock(self->m);
        self->pictures.emplace_back(bgr, bgr + static_cast<size_t>(w) * h * 3);
    }
};

// Largest per-channel difference between two pictures of the same size.
inline int MaxDiff(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// BMP pixels (bottom-up, rows padded to four bytes) back to top-down BGR24 rows.
inline Bytes BmpToTopDown(const Bytes& file, int width, int height) {
    size_t row = static_cast<size_t>(width) * 3, stride = (row + 3) / 4 * 4;
    Bytes out;
    for (int y = height - 1; y >= 0; --y) {
        auto at = file.begin() + 54 + static_cast<long>(y * stride);
        out.insert(out.end(), at, at + static_cast<long>(row));
    }
    return out;
}

}  // namespace zolp_test
