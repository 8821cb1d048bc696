#include "playsdk/formats/content_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/file_io.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/formats/recording_format.h"

namespace zolp::formats {

namespace {

// The recognisers of content_kind look at this much of a file's start.
constexpr int64_t kHeadLook = 64 * 1024;

std::vector<unsigned char> read_start(int fd) {
    std::vector<unsigned char> b(static_cast<size_t>(kHeadLook));
    const int64_t n =
        zolp::file_seek(fd, 0, 0) == 0 ? zolp::file_read(fd, b.data(), kHeadLook) : -1;
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
}

bool recorder_type_head(const std::vector<unsigned char>& b) {
    return b.size() >= static_cast<size_t>(zolp::rec::kRecordingHeadSize) &&
           zolp::rec::is_accepted_ecr_type(TRecordFileHead::Parse(b.data()).nEcrType);
}

// A valid record right after the 8-byte head, or the head alone with a recorder type.
bool recording_at_head(const std::vector<unsigned char>& b) {
    constexpr size_t kHead = zolp::rec::kRecordingHeadSize;
    if (b.size() == kHead) return recorder_type_head(b);
    return b.size() >= kHead + zolp::rec::kRecordHeadSize &&
           zolp::rec::check_record_head(b.data() + kHead, nullptr, nullptr);
}

// A recording whose first record is damaged: a recorder type, and a valid record that the
// players' resynchronisation finds further on.
bool recording_by_resync(const std::vector<unsigned char>& b) {
    return recorder_type_head(b) &&
           zolp::rec::find_record_head(b.data(), b.size(), zolp::rec::kRecordingHeadSize) >= 0;
}

// A block file's head and tables, and a block frame where its frames begin (or soon after,
// found by the players' resynchronisation).
bool block_file_head(int fd) {
    zolp::block::BlockFileLayout layout;
    if (!zolp::block::read_head(fd, &layout)) return false;
    const int64_t from = layout.header.dwFrameDataOffset;
    const int64_t limit = std::min(
        zolp::block::frame_data_limit(layout.header, zolp::file_size(fd)), from + kHeadLook);
    return zolp::block::scan_frame_header(fd, from, nullptr, limit) >= 0;
}

// The heads of the video containers FFmpeg demuxes, which the media-file player plays.
bool media_head(const std::vector<unsigned char>& b, int64_t file_size) {
    auto has = [&](size_t at, const char* bytes, size_t n) {
        return b.size() >= at + n && std::memcmp(b.data() + at, bytes, n) == 0;
    };
    // ISO base media (MP4, MOV, 3GP): a box of a known type whose size fits the file.
    if (b.size() >= 8) {
        const uint32_t size = static_cast<uint32_t>(b[0]) << 24 |
                              static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
                              b[3];
        const bool sized = size <= 1 || (size >= 8 && size <= file_size);
        for (const char* box : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"})
            if (sized && has(4, box, 4)) return true;
    }
    if (has(0, "\x1A\x45\xDF\xA3", 4)) return true;  // Matroska, WebM
    if (has(0, "RIFF", 4) && (has(8, "AVI ", 4) || has(8, "AVIX", 4))) return true;
    if (has(0, "FLV\x01", 4) || has(0, "OggS", 4)) return true;
    if (has(0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8)) return true;  // ASF, WMV
    if (has(0, "\x00\x00\x01\xBA", 4)) return true;                  // MPEG program stream
    // MPEG transport stream: a sync byte every 188 bytes (192 with a time code in front).
    for (const size_t packet : {188u, 192u}) {
        const size_t first = packet - 188;
        if (b.size() > first + 2 * packet && b[first] == 0x47 && b[first + packet] == 0x47 &&
            b[first + 2 * packet] == 0x47)
            return true;
    }
    // A raw H.264 or H.265 stream: a start code and a NAL unit head.
    return has(0, "\x00\x00\x00\x01", 4) && b.size() > 4 && (b[4] & 0x80) == 0;
}

}  // namespace

ContentKind content_kind(int fd) {
    const std::vector<unsigned char> b = read_start(fd);
    if (recording_at_head(b)) return ContentKind::kRecording;
    if (block_file_head(fd)) return ContentKind::kBlockFile;
    if (media_head(b, zolp::file_size(fd))) return ContentKind::kMedia;
    if (recording_by_resync(b)) return ContentKind::kRecording;
    return ContentKind::kUnknown;
}

ContentKind content_kind_of(const char* path) {
    // A pipe or a device is never opened: an open or a read there could wait.
    struct stat st;
    if (path == nullptr || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return ContentKind::kUnknown;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return ContentKind::kUnknown;
    const ContentKind kind =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? content_kind(fd) : ContentKind::kUnknown;
    ::close(fd);
    return kind;
}

const char* content_kind_name(ContentKind kind) {
    switch (kind) {
        case ContentKind::kRecording:
            return "recording";
        case ContentKind::kBlockFile:
            return "block file";
        case ContentKind::kMedia:
            return "media file";
        case ContentKind::kUnknown:
            break;
    }
    return nullptr;
}

}  // namespace zolp::formats
