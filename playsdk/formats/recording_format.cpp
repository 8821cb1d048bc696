// Parsing, writing and checking of recording file heads and frame headers.
#include "playsdk/formats/recording_format.h"

#include <cstring>

// Needs 8 readable bytes and checks nothing: nEcrType comes back as stored, so a 4 is still 4
// until normalize_ecr_type turns it into 8.
TRecordFileHead TRecordFileHead::Parse(const void* p8) {
    const unsigned char* p = zolp::le_ptr(p8);
    TRecordFileHead h;
    h.nReserved = zolp::rd_u32(p);
    h.nEcrType = zolp::rd_i32(p + 4);
    return h;
}

void TRecordFileHead::Serialize(void* p8) const {
    unsigned char* p = zolp::le_ptr(p8);
    zolp::wr_u32(p, nReserved);
    zolp::wr_i32(p + 4, nEcrType);
}

// Needs 56 readable bytes and accepts any content; validity is judged separately by
// is_valid_record or check_record_head.
tag_FRAMEHEAD tag_FRAMEHEAD::Parse(const void* p56) {
    using namespace zolp;
    const unsigned char* p = le_ptr(p56);
    tag_FRAMEHEAD h;
    h.length = rd_u32(p);
    h.reserved4 = rd_u32(p + 4);
    h.frame_code = p[8];
    h.stream_kind = p[9];
    h.frame_rate = p[10];
    h.reserved11 = p[11];
    h.width = rd_u16(p + 12);
    h.height = rd_u16(p + 14);
    h.time = rd_u32(p + 16);
    h.year = rd_u16(p + 20);
    h.month = rd_u16(p + 22);
    h.day = rd_u16(p + 24);
    h.hour = rd_u16(p + 26);
    h.minute = rd_u16(p + 28);
    h.second = rd_u16(p + 30);
    h.reserved32 = rd_u32(p + 32);
    h.interval = rd_u32(p + 36);
    // All 16 bytes are copied as they are, so type_text may hold no NUL and must not be used as a
    // C string.
    std::memcpy(h.type_text, p + 40, sizeof(h.type_text));
    return h;
}

// Writes the same offsets that Parse reads; a change to one must be made in the other.
void tag_FRAMEHEAD::Serialize(void* p56) const {
    using namespace zolp;
    unsigned char* p = le_ptr(p56);
    wr_u32(p, length);
    wr_u32(p + 4, reserved4);
    p[8] = frame_code;
    p[9] = stream_kind;
    p[10] = frame_rate;
    p[11] = reserved11;
    wr_u16(p + 12, width);
    wr_u16(p + 14, height);
    wr_u32(p + 16, time);
    wr_u16(p + 20, year);
    wr_u16(p + 22, month);
    wr_u16(p + 24, day);
    wr_u16(p + 26, hour);
    wr_u16(p + 28, minute);
    wr_u16(p + 30, second);
    wr_u32(p + 32, reserved32);
    wr_u32(p + 36, interval);
    std::memcpy(p + 40, type_text, sizeof(type_text));
}

std::string tag_FRAMEHEAD::TypeText() const {
    size_t n = 0;
    while (n < sizeof(type_text) && type_text[n] != '\0') ++n;
    return std::string(type_text, n);
}

void tag_FRAMEHEAD::SetTypeText(const char* text) {
    // Clearing first gives the NUL padding, and leaves an all-zero text when `text` is null. A
    // text of 16 or more characters fills the field with no terminator.
    std::memset(type_text, 0, sizeof(type_text));
    if (text != nullptr) std::memcpy(type_text, text, strnlen(text, sizeof(type_text)));
}

namespace zolp::rec {

// Takes the raw stored type, so 4 passes before it is normalized; 5 and kEcrTypeNothingOpen (9)
// are among those refused.
bool is_accepted_ecr_type(int32_t type) {
    switch (type) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 6:
        case 7:
        case 8:
        case 13:
        case 20:
            return true;
        default:
            return false;
    }
}

int32_t normalize_ecr_type(int32_t type) {
    return type == kEcrTypeStoredAs8 ? kEcrTypePlayed : type;
}

bool is_frame_type_text(const char* text16) {
    return std::memcmp(text16, "IFRAME", kTypeTextCompare) == 0 ||
           std::memcmp(text16, "PFRAME", kTypeTextCompare) == 0 ||
           std::memcmp(text16, "AFRAME", kTypeTextCompare) == 0;
}

bool is_valid_record(int32_t nSize, const tag_FRAMEHEAD& header) {
    // The sign check must come before the cast below: -1 would otherwise match a length of
    // 0xFFFFFFFF.
    if (nSize < 0 || nSize > kMaxRecordSize) return false;
    if (header.length != static_cast<uint32_t>(nSize)) return false;
    return is_frame_type_text(header.type_text);
}

// Applies the rules of is_valid_record to raw bytes, so the two must stay in step. The outputs are
// written only on success, and either may be null.
bool check_record_head(const unsigned char* p60, int32_t* nSize, tag_FRAMEHEAD* header) {
    int32_t size = rd_i32(p60);
    // Cheap rejections first: most resynchronisation candidates fail on the size.
    if (size < 0 || size > kMaxRecordSize) return false;
    // The header's length is its first field, so it lies at bytes 4 to 7 of the candidate.
    if (rd_u32(p60 + kRecordSizeField) != static_cast<uint32_t>(size)) return false;
    if (!is_frame_type_text(reinterpret_cast<const char*>(p60 + kRecordSizeField + 40)))
        return false;
    if (nSize != nullptr) *nSize = size;
    if (header != nullptr) *header = tag_FRAMEHEAD::Parse(p60 + kRecordSizeField);
    return true;
}

// The type text starts at 4 + 40 = 44, so its 'F' is looked for at 45: an 'F' at buffer offset 145
// makes 100 the candidate.
int64_t find_record_head(const unsigned char* buf, size_t len, size_t from) {
    // The type text follows the size and 40 bytes of the frame head.
    return find_head_by_type_text(
        buf, len, from, kRecordHeadSize, kRecordSizeField + 40,
        [](const unsigned char* p) { return check_record_head(p, nullptr, nullptr); });
}

// With mp3_name set the frame code is not looked at; otherwise code 0 is no index point.
bool is_index_point(const tag_FRAMEHEAD& header, bool mp3_name) {
    return mp3_name || header.frame_code == kFrameCodeKey || header.frame_code == kFrameCodeKeyAlt;
}

bool path_is_mp3(const char* path) {
    if (path == nullptr) return false;
    size_t n = std::strlen(path);
    // The length test keeps the pointer from falling before the start of a short path. "A.MP3"
    // matches, "a.mp3" does not.
    return n >= 4 && std::memcmp(path + n - 4, ".MP3", 4) == 0;
}

}  // namespace zolp::rec
