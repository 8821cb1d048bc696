#include "file_facts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_io.h"
#include "playsdk/formats/block_format.h"

namespace zolplay {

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
    unsigned char b[8 + 4 + 56];
    size_t n = std::fread(b, 1, sizeof(b), f);
    std::fclose(f);
    if (n == 8) return true;  // head only
    if (n < sizeof(b)) return false;
    auto u32 = [&](int at) {
        return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
               static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
    };
    const char* text = reinterpret_cast<const char*>(b + 12 + 40);
    bool typed = std::memcmp(text, "IFRAME", 6) == 0 || std::memcmp(text, "PFRAME", 6) == 0 ||
                 std::memcmp(text, "AFRAME", 6) == 0;
    return typed && u32(8) == u32(12);
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

const char* kind_name(const char* path) {
    if (ends_with(path, ".nvm")) return "media file";
    return looks_like_recording(path) ? "recording" : "block file";
}

std::string open_failure_reason(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0) {
        if (errno == ENOENT) return "no such file";
        return std::strerror(errno);
    }
    if (S_ISDIR(st.st_mode)) return "it is a directory";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    if (ends_with(path, ".nvm"))
        return "a media file that FFmpeg cannot read, or one without a video stream";
    if (!ends_with(path, ".tmm"))
        return "the name must end in .tmm (recording or block file) or .nvm (media file)";
    const long long minimum = zolp::block::kFileHeaderSize;
    if (st.st_size < 8 || (!looks_like_recording(path) && st.st_size < minimum))
        return "file too small (" + std::to_string(static_cast<long long>(st.st_size)) +
               " bytes) for a recording or block file";
    return looks_like_recording(path) ? "not a readable recording"
                                      : "not a recording or block file";
}

bool read_block_facts(const char* path, BlockFacts* out) {
    const int fd = zolp::file_open_read(path);
    if (fd < 0) return false;
    zolp::block::BlockFileLayout layout;
    const bool ok = zolp::block::read_layout(fd, &layout);
    zolp::file_close(fd);
    if (!ok) return false;
    BlockFacts facts;
    facts.width = layout.info.nWidth;
    facts.height = layout.info.nHeight;
    facts.fps = layout.info.nFrameRate;
    facts.duration_ms = layout.header.dwDuration;
    for (const index_entry_st& e : layout.entries) {
        if (e.nOffset == 0) break;  // entries past the valid ones carry no frame
        facts.key_times.push_back(e.nTime);
    }
    *out = facts;
    return true;
}

bool same_file(const char* a, const char* b) {
    struct stat sa, sb;
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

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
