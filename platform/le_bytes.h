// Little-endian field access for every fixed-layout record the system reads or writes.
//
// Records are parsed field by field from byte buffers through these helpers, never by casting a
// buffer to a struct, so alignment and host byte order never matter.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace zolp {

inline const unsigned char* le_ptr(const void* p) {
    return static_cast<const unsigned char*>(p);
}
inline unsigned char* le_ptr(void* p) {
    return static_cast<unsigned char*>(p);
}

inline uint8_t rd_u8(const void* p) {
    return le_ptr(p)[0];
}
inline uint16_t rd_u16(const void* p) {
    const unsigned char* b = le_ptr(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t rd_u32(const void* p) {
    const unsigned char* b = le_ptr(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline uint64_t rd_u64(const void* p) {
    const unsigned char* b = le_ptr(p);
    return static_cast<uint64_t>(rd_u32(b)) | (static_cast<uint64_t>(rd_u32(b + 4)) << 32);
}
inline int16_t rd_i16(const void* p) {
    return static_cast<int16_t>(rd_u16(p));
}
inline int32_t rd_i32(const void* p) {
    return static_cast<int32_t>(rd_u32(p));
}

inline void wr_u8(void* p, uint8_t v) {
    le_ptr(p)[0] = v;
}
inline void wr_u16(void* p, uint16_t v) {
    unsigned char* b = le_ptr(p);
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
}
inline void wr_u32(void* p, uint32_t v) {
    unsigned char* b = le_ptr(p);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void wr_u64(void* p, uint64_t v) {
    wr_u32(p, static_cast<uint32_t>(v));
    wr_u32(le_ptr(p) + 4, static_cast<uint32_t>(v >> 32));
}
inline void wr_i16(void* p, int16_t v) {
    wr_u16(p, static_cast<uint16_t>(v));
}
inline void wr_i32(void* p, int32_t v) {
    wr_u32(p, static_cast<uint32_t>(v));
}

// Appending forms for writers that build a file in memory.
inline void put_u16(std::vector<unsigned char>& out, uint16_t v) {
    size_t at = out.size();
    out.resize(at + 2);
    wr_u16(out.data() + at, v);
}
inline void put_u32(std::vector<unsigned char>& out, uint32_t v) {
    size_t at = out.size();
    out.resize(at + 4);
    wr_u32(out.data() + at, v);
}
inline void put_u64(std::vector<unsigned char>& out, uint64_t v) {
    size_t at = out.size();
    out.resize(at + 8);
    wr_u64(out.data() + at, v);
}
inline void put_bytes(std::vector<unsigned char>& out, const void* src, size_t n) {
    if (n == 0) return;
    size_t at = out.size();
    out.resize(at + n);
    std::memcpy(out.data() + at, src, n);
}

}  // namespace zolp
