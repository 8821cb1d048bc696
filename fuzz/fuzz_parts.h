// A fuzz input that holds several block files with their array tables, so one input can stand for
// an array (or for one file with its position track). The layout, all words little-endian:
//
//   u8  count            parts that follow (taken modulo kMaxParts + 1; 0 counts as 1)
//   u32 word             one word for the target (an array's begin time, choices of the harness)
//   count x { u32 begin, u32 end, u32 main_size, u32 track_size }
//   the parts' bytes: main_size bytes of file head and frames, then track_size bytes of the
//   position track region, part after part
//
// Sizes are cut to what the input holds, so every input is some set of parts. A part's file is
// its main bytes from offset 0 and, when it has track bytes, those at the position track's fixed
// offset (a sparse file, as the recorder leaves it).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"

namespace zolp_fuzz {

constexpr size_t kMaxParts = 3;
constexpr off_t kTrackOffset = 0x0FF32000;  // where a block file keeps its position track

struct Part {
    uint32_t begin = 0;
    uint32_t end = 0;
    const uint8_t* main = nullptr;
    size_t main_size = 0;
    const uint8_t* track = nullptr;
    size_t track_size = 0;
};

struct Parts {
    uint32_t word = 0;
    std::vector<Part> parts;
};

namespace detail {

inline uint32_t take_u32(const uint8_t*& p, const uint8_t* end) {
    uint32_t v = 0;
    for (int i = 0; i < 4 && p < end; ++i, ++p) v |= static_cast<uint32_t>(*p) << (8 * i);
    return v;
}

inline void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline bool write_at(int fd, const uint8_t* data, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

}  // namespace detail

inline Parts ParseParts(const uint8_t* data, size_t size) {
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    Parts out;
    size_t count = p < end ? *p++ % (kMaxParts + 1) : 1;
    if (count == 0) count = 1;
    out.word = detail::take_u32(p, end);
    out.parts.resize(count);
    std::vector<size_t> main_sizes(count), track_sizes(count);
    for (size_t i = 0; i < count; ++i) {
        out.parts[i].begin = detail::take_u32(p, end);
        out.parts[i].end = detail::take_u32(p, end);
        main_sizes[i] = detail::take_u32(p, end);
        track_sizes[i] = detail::take_u32(p, end);
    }
    for (size_t i = 0; i < count; ++i) {
        Part& part = out.parts[i];
        part.main = p;
        part.main_size = std::min(main_sizes[i], static_cast<size_t>(end - p));
        p += part.main_size;
        part.track = p;
        part.track_size = std::min(track_sizes[i], static_cast<size_t>(end - p));
        p += part.track_size;
    }
    return out;
}

// The input that ParseParts reads back as `word` and these parts (for the seeds).
struct OwnedPart {
    uint32_t begin = 0;
    uint32_t end = 0;
    std::vector<uint8_t> main;
    std::vector<uint8_t> track;
};

inline std::vector<uint8_t> SerializeParts(uint32_t word, const std::vector<OwnedPart>& parts) {
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(parts.size()));
    detail::put_u32(out, word);
    for (const OwnedPart& part : parts) {
        detail::put_u32(out, part.begin);
        detail::put_u32(out, part.end);
        detail::put_u32(out, static_cast<uint32_t>(part.main.size()));
        detail::put_u32(out, static_cast<uint32_t>(part.track.size()));
    }
    for (const OwnedPart& part : parts) {
        out.insert(out.end(), part.main.begin(), part.main.end());
        out.insert(out.end(), part.track.begin(), part.track.end());
    }
    return out;
}

// Writes a part's file at `path` (replacing what was there); false when it cannot be written.
inline bool WritePart(const std::string& path, const Part& part) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = detail::write_at(fd, part.main, part.main_size, 0);
    if (ok && part.track_size > 0)
        ok = detail::write_at(fd, part.track, part.track_size, kTrackOffset);
    ::close(fd);
    return ok;
}

// Writes the first part at `path` and opens it as a block file or, when the word's bit 10 is
// set, as a recording: the handle, or 0 when it cannot be written or opened.
inline long OpenFirstPart(const std::string& path, const Parts& parts) {
    if (!WritePart(path, parts.parts.front())) return 0;
    long h = 0;
    const bool recording = (parts.word & (1u << 10)) != 0;
    const int opened = recording ? ZOLP_OpenFile(path.c_str(), h, nullptr, nullptr)
                                 : ZOLP_OpenBlockFile(path.c_str(), h, 0, nullptr, nullptr);
    return opened == 1 ? h : 0;
}

}  // namespace zolp_fuzz
