// The last-error extension: ZOLP_GetLastError and the reasons the calls leave for it, one per
// thread so that a host's threads never read each other's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "ZOLPlaySDK.h"
#include "api/last_error.h"
#include "api/routing.h"
#include "platform/output_file.h"
#include "playsdk/export/clip_export.h"
#include "playsdk/export/mp4_export.h"

namespace zolp_api {
namespace {

// The player's path buffers hold 259 characters and the NUL.
constexpr size_t kMaxPathLength = 259;

struct LastError {
    int code = ZOLP_ERROR_NONE;
    std::string text;
};

LastError& ThisThread() {
    thread_local LastError last;
    return last;
}

std::string ErrnoText(int error) {
    char buffer[128];
    // The GNU form returns the text, which may or may not be in `buffer`.
    return strerror_r(error, buffer, sizeof(buffer));
}

}  // namespace

void SetLastError(int code, const std::string& text) {
    try {
        LastError& last = ThisThread();
        last.code = code;
        last.text = text;
    } catch (...) {
        // Out of memory for the text: the code alone is kept.
        ThisThread().code = code;
    }
}

void NoteOpen(const char* path, bool opened, const char* what) {
    if (opened) return ClearLastError();
    if (path == nullptr || *path == '\0') return SetLastError(ZOLP_ERROR_ARGUMENT, "no path");
    const std::string p = path;
    if (p.size() > kMaxPathLength)
        return SetLastError(ZOLP_ERROR_ARGUMENT, "the path has " + std::to_string(p.size()) +
                                                     " characters; at most 259 are taken");
    struct stat st;
    if (::stat(path, &st) != 0)
        return SetLastError(ZOLP_ERROR_INPUT, "cannot open " + p + ": " + ErrnoText(errno));
    if (S_ISDIR(st.st_mode)) return SetLastError(ZOLP_ERROR_INPUT, p + " is a directory");
    if (!S_ISREG(st.st_mode)) return SetLastError(ZOLP_ERROR_INPUT, p + " is not a regular file");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return SetLastError(ZOLP_ERROR_INPUT, "cannot open " + p + ": " + ErrnoText(errno));
    ::close(fd);
    SetLastError(ZOLP_ERROR_INPUT, p + " is not " + what);
}

void NoteReason(const std::string& why, int other_code) {
    // The writers' and the stream's reasons that are not about the output or the input.
    static const struct {
        const char* why;
        int code;
    } kReasons[] = {
        {"the FFmpeg libraries do not load", ZOLP_ERROR_DECODER},
        {"the range ends before it starts", ZOLP_ERROR_ARGUMENT},
        {"no such fragment", ZOLP_ERROR_ARGUMENT},
        {"no picture lies in the range", ZOLP_ERROR_NOTHING},
        {"no key frame decodes", ZOLP_ERROR_NOTHING},
        {"nothing to draw", ZOLP_ERROR_NOTHING},
        {"nothing to export", ZOLP_ERROR_NOTHING},
        {"nothing to stream", ZOLP_ERROR_NOTHING},
    };
    for (const auto& r : kReasons)
        if (why == r.why) return SetLastError(r.code, why);
    SetLastError(other_code, why);
}

void NoteExportFailure(const std::string& why) {
    NoteReason(why, ZOLP_ERROR_OUTPUT);
}

namespace {

void NoteClipFailure(long handle, const char* path, const COleDateTime* begin,
                     const COleDateTime* end) {
    PlayerFiles files;
    const int live = RouteCall<int>(nullptr, handle, Always(0), [&files](Player& p) {
        files = p.ExportFiles();
        return 1;
    });
    uint32_t from = 0, to = 0;
    if (live == 0)
        return SetLastError(ZOLP_ERROR_HANDLE, "no open handle " + std::to_string(handle));
    bool block = !files.read.empty();
    for (const auto& in : files.read)
        if (in.kind != zolp::exporter::InputKind::kBlockFile) block = false;
    if (!block)
        return SetLastError(ZOLP_ERROR_HANDLE,
                            "ZOLP_ClipFile cuts block files and arrays of block files");
    if (path == nullptr) return SetLastError(ZOLP_ERROR_ARGUMENT, "no output path");
    if (!zolp::clip::local_to_utc(begin, &from) || !zolp::clip::local_to_utc(end, &to))
        return SetLastError(ZOLP_ERROR_ARGUMENT, "a time that is not a valid local date-time");
    if (from > to) return SetLastError(ZOLP_ERROR_ARGUMENT, "the clip ends before it starts");
    // The output's own refusal, found by opening it as the clip writer does (the file made for
    // that is removed again at once).
    std::string why;
    zolp::OutputFile probe;
    if (!probe.Open(path, zolp::exporter::input_paths(files.read, files.members), &why))
        return SetLastError(ZOLP_ERROR_OUTPUT, why);
    SetLastError(ZOLP_ERROR_NOTHING,
                 "no stretch between two key frames lies between these times (ZOLP_DEBUG=1 "
                 "traces any read or write error)");
}

}  // namespace

void NoteClip(long handle, const char* path, const COleDateTime* begin, const COleDateTime* end,
              bool written) {
    if (written) return ClearLastError();
    try {
        NoteClipFailure(handle, path, begin, end);
    } catch (...) {
        SetLastError(ZOLP_ERROR_OUTPUT, "out of memory");
    }
}

}  // namespace zolp_api

ZOLP_API int ZOLP_GetLastError(char* text, int size) {
    const zolp_api::LastError& last = zolp_api::ThisThread();
    if (text != nullptr && size > 0) {
        size_t n = std::min(last.text.size(), static_cast<size_t>(size - 1));
        // Cut before a character, never inside one.
        while (n > 0 && n < last.text.size() && (last.text[n] & 0xC0) == 0x80) --n;
        std::memcpy(text, last.text.data(), n);
        text[n] = '\0';
    }
    return last.code;
}
