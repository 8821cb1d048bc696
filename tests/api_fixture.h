// Small recordings for the tests of the public interface, written byte by byte: an 8-byte file
// head (4 zero bytes, the recorder type) and records of nSize plus a 56-byte frame header
// without payload.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace zolp_test {

struct FixtureFrame {
    const char* type_text;  // "IFRAME", "PFRAME" or "AFRAME"
    uint8_t frame_code;     // 10 key frame, 0 other
    uint32_t time;          // seconds since 1970
    uint16_t width;
    uint16_t height;
};

// Little-endian, `bytes` of 1 to 8.
inline void put_le(std::vector<unsigned char>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

inline bool write_recording(const std::string& path, int32_t ecr_type,
                            const std::vector<FixtureFrame>& frames) {
    std::vector<unsigned char> bytes;
    put_le(bytes, 0, 4);
    put_le(bytes, static_cast<uint32_t>(ecr_type), 4);
    for (const FixtureFrame& f : frames) {
        const uint32_t size = 56;  // the frame header only
        put_le(bytes, size, 4);
        put_le(bytes, size, 4);  // length
        put_le(bytes, 0, 4);
        bytes.push_back(f.frame_code);
        bytes.push_back(std::strncmp(f.type_text, "AFRAME", 6) == 0 ? 21 : 11);
        bytes.push_back(25);  // frame rate
        bytes.push_back(0);
        put_le(bytes, f.width, 2);
        put_le(bytes, f.height, 2);
        put_le(bytes, f.time, 4);
        for (int i = 0; i < 6; ++i) put_le(bytes, 0, 2);  // calendar fields
        put_le(bytes, 0, 4);
        put_le(bytes, 40, 4);  // interval
        char text[16] = {};
        std::memcpy(text, f.type_text, std::min(std::strlen(f.type_text), sizeof(text)));
        bytes.insert(bytes.end(), text, text + sizeof(text));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Two key frames ten seconds apart, 352 x 288, with a P and an A frame between them.
constexpr uint32_t kFixtureStart = 1700000000u;
inline bool write_two_key_frames(const std::string& path) {
    return write_recording(path, 8,
                           {{"IFRAME", 10, kFixtureStart, 352, 288},
                            {"PFRAME", 0, kFixtureStart + 1, 352, 288},
                            {"AFRAME", 0, kFixtureStart + 5, 0, 0},
                            {"IFRAME", 10, kFixtureStart + 10, 640, 480}});
}

}  // namespace zolp_test
