/*
 * Works out what a file is, what it holds and why it cannot be opened or written, from its name,
 * its status and its first bytes. kind_name is the centre: it tries the name, then the record
 * test, then the library's content check, and read_content_facts uses its answer to choose between
 * walking block frames and walking recording records. The failure texts build on the same tests,
 * ordered so that the most basic obstacle is named first. Nothing is kept between calls, and
 * descriptors opened here are closed before returning.
 */
#include "file_facts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ZOLPlaySDK.h"
#include "platform/file_io.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/formats/content_kind.h"
#include "playsdk/formats/position_record.h"
#include "playsdk/formats/recording_format.h"

namespace zolplay {

// Only `s` is lowered, so `tail` must be given in lower case: "A.TMM" matches ".tmm", but nothing
// matches ".TMM". The length test keeps n - k from wrapping round, and the unsigned char cast
// keeps bytes above 127 valid for tolower.
bool ends_with(const char* s, const char* tail) {
    const size_t n = std::strlen(s), k = std::strlen(tail);
    if (n < k) return false;
    for (size_t i = 0; i < k; ++i)
        if (std::tolower(static_cast<unsigned char>(s[n - k + i])) != tail[i]) return false;
    return true;
}

namespace {

// A recording starts with an 8-byte head followed by a record whose size field matches its
// frame header's length; a block file starts with its own head instead.
bool looks_like_recording(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    // The 8-byte head, the 4-byte size field and 56 bytes of frame header.
    unsigned char b[8 + 4 + 56];
    size_t n = std::fread(b, 1, sizeof(b), f);
    std::fclose(f);
    // A file of exactly eight bytes passes whatever those bytes are.
    if (n == 8) return true;  // head only
    if (n < sizeof(b)) return false;
    auto u32 = [&](int at) {
        return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
               static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
    };
    // Offset 40 within the frame header, byte 52 of the file.
    const char* text = reinterpret_cast<const char*>(b + 12 + 40);
    bool typed = std::memcmp(text, "IFRAME", 6) == 0 || std::memcmp(text, "PFRAME", 6) == 0 ||
                 std::memcmp(text, "AFRAME", 6) == 0;
    // The size field at byte 8 must equal the frame header's first word at byte 12, both
    // little-endian: 00 10 00 00 reads as 4096 in each.
    return typed && u32(8) == u32(12);
}

// "out/a.mp4" gives "out", "/a.mp4" gives "/" and "a.mp4" gives ".".
std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Never returns null, even for a path that does not exist. A name ending in .nvm settles the
// matter without opening the file.
const char* kind_name(const char* path) {
    if (ends_with(path, ".nvm")) return "media file";
    if (looks_like_recording(path)) return "recording";
    // By content: a video container, or a recording whose first record is damaged. Anything
    // else counts as a block file, as the library's open of a ".tmm" file tries it.
    const char* content = content_kind_of(path);
    if (content != nullptr && std::strcmp(content, "block file") != 0) return content;
    return "block file";
}

const char* content_kind_of(const char* path) {
    return zolp::formats::content_kind_name(zolp::formats::content_kind_of(path));
}

// Asks the handle first: a positive length from the call without a buffer means a media file
// whatever its name; otherwise the path decides.
const char* open_kind(long handle, const char* path) {
    return ZOLP_GetMediaInfo(handle, nullptr, 0) > 0 ? "media file" : kind_name(path);
}

const char* content_kind(int fd) {
    return zolp::formats::content_kind_name(zolp::formats::content_kind(fd));
}

std::string open_failure_reason(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0) {
        if (errno == ENOENT) return "no such file";
        return std::strerror(errno);
    }
    if (S_ISDIR(st.st_mode)) return "it is a directory";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    // Opened only to learn whether reading is permitted.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    if (ends_with(path, ".nvm"))
        return "a media file that FFmpeg cannot read, or one without a video stream";
    const char* content = content_kind_of(path);
    const std::string none =
        "neither a recording nor a block file by its content, nor a media file: FFmpeg reads no "
        "video stream from it";
    // Comes before the test of the name, so that a video container is not told that it needs a
    // .tmm ending.
    if (content != nullptr && std::strcmp(content, "media file") == 0)
        return "a media file by its head, but FFmpeg reads no video stream from it";
    if (!ends_with(path, ".tmm")) {
        if (content == nullptr) return none;
        return std::string("a ") + content +
               " by its content, but recordings and block files open only under names ending in "
               ".tmm";
    }
    const long long minimum = zolp::block::kFileHeaderSize;
    // An 8-byte file counts as a head-only recording, so it is not too small and gets the next
    // answer; a file that does not look like a recording needs a full block file header.
    if (st.st_size < 8 || (!looks_like_recording(path) && st.st_size < minimum))
        return "file too small (" + std::to_string(static_cast<long long>(st.st_size)) +
               " bytes) for a recording or block file";
    if (looks_like_recording(path)) return "not a readable recording";
    return content == nullptr ? none : std::string("not a readable ") + content;
}

std::string library_reason() {
    char text[1024] = "";
    if (ZOLP_GetLastError(text, sizeof(text)) == ZOLP_ERROR_NONE || text[0] == '\0')
        return "the library gave no reason (ZOLP_DEBUG=1 shows its trace)";
    return text;
}

bool read_block_facts(const char* path, BlockFacts* out) {
    const int fd = zolp::file_open_read(path);
    if (fd < 0) return false;
    zolp::block::BlockFileLayout layout;
    const bool ok = zolp::block::read_layout(fd, &layout);
    zolp::file_close(fd);
    if (!ok) return false;
    // Filled apart and copied at the end, so `out` is untouched on failure. The key times stay on
    // the file's own clock, not UTC.
    BlockFacts facts;
    facts.width = layout.info.nWidth;
    facts.height = layout.info.nHeight;
    facts.fps = layout.info.nFrameRate;
    facts.duration_ms = layout.header.dwDuration;
    facts.h265_mark = zolp::block::coding_mark_is_h265(layout.header);
    for (const index_entry_st& e : layout.entries) {
        if (e.nOffset == 0) break;  // entries past the valid ones carry no frame
        facts.key_times.push_back(e.nTime);
    }
    *out = facts;
    return true;
}

namespace {

// A block file's first frames and its track.
void block_content(int fd, ContentFacts* out) {
    using namespace zolp::block;
    BlockFileLayout layout;
    if (!read_layout(fd, &layout)) return;
    struct stat st;
    if (::fstat(fd, &st) != 0) return;
    const int64_t limit = frame_data_limit(layout.header, st.st_size);
    int64_t pos = layout.header.dwFrameDataOffset;
    // Stops at the first sound frame or after kSoundLook frames. The frame that ends the search is
    // counted too: sound in the third frame leaves frames_looked_at at 3.
    for (; out->frames_looked_at < ContentFacts::kSoundLook && !out->sound;
         ++out->frames_looked_at) {
        TBlockFrameHeader frame{};
        int64_t at = 0;
        if (next_block_frame(fd, pos, limit, 512 * 1024, &frame, &at) != FrameFind::kFrame) break;
        out->sound = frame.nFrameType == 2;
        // Steps on from where the frame was found, which need not be `pos`.
        pos = at + kFrameHeaderSize + frame.nDataLen;
    }
    TBlockIndexHeader track_header{};
    std::vector<TM_APP_BUSINFO> track;
    if (read_position_track(fd, &track_header, &track) == TrackRead::kLoaded)
        out->track_records = static_cast<long>(track.size());
}

// The coding a video payload's first NAL unit header tells: an H.264 sequence parameter set
// (type 7 in the low five bits) or an H.265 video or sequence parameter set (type 32 or 33 in
// bits 1 to 6); nullptr for anything else.
const char* coding_of(const unsigned char* p, size_t n) {
    // The bound keeps p[i + 3] inside the payload, and fewer than four bytes give nullptr. A
    // four-byte start code 00 00 00 01 matches at its second byte.
    for (size_t i = 0; i + 3 < n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
        // Only the first unit is judged. 0x67 has 7 in its low five bits, so H.264; 0x40 has 0
        // there and 32 in bits 1 to 6, so H.265.
        const unsigned char nal = p[i + 3];
        if ((nal & 0x1F) == 7) return "H.264";
        const int type = (nal >> 1) & 0x3F;
        if (type == 32 || type == 33) return "H.265";
        return nullptr;
    }
    return nullptr;
}

// A recording's first records.
void recording_content(int fd, ContentFacts* out) {
    using namespace zolp::rec;
    int64_t pos = kRecordingHeadSize;
    // Goes on until both sound and coding are known, a record fails its check or the look limit is
    // reached. A video frame that does not tell the coding leaves it null, so the next one is
    // tried.
    for (; out->frames_looked_at < ContentFacts::kSoundLook &&
           (!out->sound || out->coding == nullptr);
         ++out->frames_looked_at) {
        unsigned char head[kRecordHeadSize];
        if (::pread(fd, head, sizeof(head), pos) != static_cast<ssize_t>(sizeof(head))) break;
        int32_t size = 0;
        tag_FRAMEHEAD frame{};
        if (!check_record_head(head, &size, &frame)) break;
        out->sound = out->sound || frame.stream_kind == kStreamAudio;
        if (out->coding == nullptr && frame.stream_kind == kStreamVideo) {
            unsigned char payload[256];  // the frame head copied in front, then the stream
            const ssize_t got = ::pread(fd, payload, sizeof(payload), pos + kRecordHeadSize);
            if (got > 0) out->coding = coding_of(payload, static_cast<size_t>(got));
        }
        // `size` counts what follows the size field, frame header included, so adding
        // kRecordHeadSize here would overshoot.
        pos += kRecordSizeField + size;
    }
}

}  // namespace

ContentFacts read_content_facts(const char* path) {
    ContentFacts facts;
    const int fd = zolp::file_open_read(path);
    if (fd < 0) return facts;
    // Every other kind, media files included, takes the recording walk, which ends at the first
    // record head that fails its check. A file that cannot be opened returns the default facts.
    if (std::strcmp(kind_name(path), "block file") == 0)
        block_content(fd, &facts);
    else
        recording_content(fd, &facts);
    zolp::file_close(fd);
    return facts;
}

// Compares device and inode, so links and different spellings of one path match. False when either
// path is missing, such as an output not yet created.
bool same_file(const char* a, const char* b) {
    struct stat sa, sb;
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// An empty result means writable. An existing file is tested itself; otherwise its directory must
// exist and allow writing, as creating a file needs. Nothing is created or changed by asking.
std::string output_unwritable_reason(const char* path) {
    struct stat st;
    if (::stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "it is a directory";
        if (::access(path, W_OK) != 0) return std::strerror(errno);
        return "";
    }
    const std::string dir = directory_of(path);
    if (::stat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
    if (::access(dir.c_str(), W_OK) != 0) return dir + ": " + std::strerror(errno);
    return "";
}

}  // namespace zolplay
