// The export extension: which files a handle reads, then the export itself on the caller's
// thread, outside every lock of the handle (only the path list is taken under the routing).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "api/handle_files.h"
#include "api/last_error.h"
#include "api/routing.h"
#include "platform/debug_output.h"
#include "platform/output_file.h"
#include "playsdk/export/contact_sheet.h"
#include "playsdk/export/mp4_export.h"
#include "playsdk/export/route_png.h"
#include "playsdk/export/track_export.h"
#include "playsdk/player/player.h"

using zolp::exporter::ExportInput;
using zolp::exporter::InputKind;
using zolp_api::Always;
using zolp_api::RouteCall;

namespace zolp_api {

// Asks the player for its file list under the routing frame and brings back a copy, so that the
// long work of an export can run after the frame has ended. A handle that reaches no player leaves
// the list empty.
PlayerFiles HandleInputs(const char* trace, long handle) {
    PlayerFiles files;
    // The int result is dropped: callers judge by whether `read` is empty, which covers both a
    // dead handle and a player with no files to give.
    RouteCall<int>(trace, handle, Always(0), [&files](Player& p) {
        files = p.ExportFiles();
        return 1;
    });
    return files;
}

// An empty `read` in the result means that the reason has already been left for ZOLP_GetLastError.
// Callers must then return without setting another reason, or the more exact one is lost. `call`
// is the name used in that message.
PlayerFiles ExportInputs(const char* trace, long handle, const char* call) {
    PlayerFiles files = HandleInputs(trace, handle);
    if (!files.read.empty()) return files;
    // The empty list alone cannot tell a closed handle from a player of an unsuitable kind, so the
    // handle is routed once more just to see whether a player answers. The trace text went with
    // the first routing, so none is passed here.
    const int live = RouteCall<int>(nullptr, handle, Always(0), [](Player&) { return 1; });
    // For a live player, the media info call with no buffer tells the two refused kinds apart: a
    // positive size means a media file, otherwise the text names the compressed path.
    if (live == 0)
        zolp_api::SetLastError(ZOLP_ERROR_HANDLE, "no open handle " + std::to_string(handle));
    else
        zolp_api::SetLastError(
            ZOLP_ERROR_HANDLE,
            std::string(ZOLP_GetMediaInfo(handle, nullptr, 0) > 0 ? "a media file"
                                                                  : "the compressed path") +
                " is not read by " + call +
                ", which reads recordings, block files and arrays of block files");
    return files;
}

}  // namespace zolp_api

using zolp_api::ExportInputs;

namespace {

// Leaves ZOLP_ERROR_ARGUMENT for a null output path; true when there is one.
bool HasPath(const char* path) {
    // This replaces whatever reason stands, so callers test for an empty file list first and rely
    // on || to skip this call when that test has already failed.
    if (path == nullptr) zolp_api::SetLastError(ZOLP_ERROR_ARGUMENT, "no output path");
    return path != nullptr;
}

}  // namespace

namespace {

// ZOLP_ExportMp4 and ZOLP_ExportVideo: `call` names the call in its trace line and its reasons;
// `container` is one of ZOLP_CONTAINER_*, else refused.
int ExportVideo(const char* call, long handle, const char* path, int container, ZOLP_DWORD from,
                ZOLP_DWORD to, ZOLP_ExportProgressCallBack progress, void* user) {
    // The joined trace text is a temporary, which lives until this whole statement ends and so
    // outlasts the call that reads it.
    const PlayerFiles files = ExportInputs((std::string(call) + "()\r\n").c_str(), handle, call);
    if (files.read.empty() || !HasPath(path)) return 0;
    // This check also guards the table lookup below: -1 or 3 would index outside its three
    // entries.
    if (container < ZOLP_CONTAINER_MP4 || container > ZOLP_CONTAINER_MOV) {
        zolp_api::SetLastError(ZOLP_ERROR_ARGUMENT,
                               "unknown container " + std::to_string(container) +
                                   " (ZOLP_CONTAINER_MP4 to ZOLP_CONTAINER_MOV, 0 to 2)");
        return 0;
    }
    // Indexed by the container number, so the order must follow ZOLP_CONTAINER_*: 0 is MP4, 1
    // Matroska and 2 MOV. A new container needs an entry here and a wider range check above.
    static constexpr zolp::exporter::Container kContainers[] = {
        zolp::exporter::Container::kMp4, zolp::exporter::Container::kMatroska,
        zolp::exporter::Container::kMov};
    // Without a callback `step` stays an empty function, which the export receives as such. With
    // one, the int answered by the C-style callback becomes a bool, any nonzero value being true.
    std::function<bool(int)> step;
    if (progress != nullptr) step = [progress, user](int p) { return progress(p, user) != 0; };
    std::string error;
    // The export's three outcomes become 1, -1 and 0. `error` is read only on the failing branch,
    // where it becomes the reason for the caller.
    switch (zolp::exporter::export_mp4(files.read, path, from, to, step, nullptr, &error,
                                       files.members, kContainers[container])) {
        case zolp::exporter::ExportResult::kWritten:
            zolp_api::ClearLastError();
            return 1;
        case zolp::exporter::ExportResult::kCancelled:
            zolp_api::ClearLastError();  // stopped as asked: no failure
            return -1;
        default:
            zolp_api::NoteExportFailure(error);
            return 0;
    }
}

// A ZOLP_PICTURE_* value as the writers' format; false, with the reason left, for another.
bool PictureFormatOf(int format, zolp::exporter::PictureFormat* out) {
    // `out` is left untouched when the format is refused, so a caller's default stays in place.
    if (format != ZOLP_PICTURE_PNG && format != ZOLP_PICTURE_JPEG) {
        zolp_api::SetLastError(ZOLP_ERROR_ARGUMENT,
                               "unknown picture format " + std::to_string(format) +
                                   " (ZOLP_PICTURE_PNG or ZOLP_PICTURE_JPEG, 0 or 1)");
        return false;
    }
    *out = format == ZOLP_PICTURE_JPEG ? zolp::exporter::PictureFormat::kJpeg
                                       : zolp::exporter::PictureFormat::kPng;
    return true;
}

}  // namespace

// The container is fixed here, so the range check in ExportVideo always passes. The name given is
// what sets this call's trace line and messages apart from those of ZOLP_ExportVideo.
ZOLP_API int ZOLP_ExportMp4(long handle, const char* path, ZOLP_DWORD from, ZOLP_DWORD to,
                            ZOLP_ExportProgressCallBack progress, void* user) {
    try {
        return ExportVideo("ZOLP_ExportMp4", handle, path, ZOLP_CONTAINER_MP4, from, to, progress,
                           user);
    } catch (...) {
        return 0;
    }
}

ZOLP_API int ZOLP_ExportVideo(long handle, const char* path, int container, ZOLP_DWORD from,
                              ZOLP_DWORD to, ZOLP_ExportProgressCallBack progress, void* user) {
    try {
        return ExportVideo("ZOLP_ExportVideo", handle, path, container, from, to, progress, user);
    } catch (...) {
        return 0;
    }
}

namespace {

// The track points of a handle's block files and the name of the first; false where there are
// none to give, with the reason left for ZOLP_GetLastError.
bool TrackPoints(const PlayerFiles& handle_files, zolp::exporter::TrackRead* out, int* skipped,
                 std::string* first_name) {
    if (handle_files.read.empty()) return false;  // the reason is left already
    std::vector<std::string> files;
    // Only block files carry position tracks, so other inputs are passed over and the order of the
    // rest is kept. The handle is refused only when no block file remains.
    for (const ExportInput& in : handle_files.read)
        if (in.kind == InputKind::kBlockFile) files.push_back(in.path);
    if (files.empty()) {
        zolp_api::SetLastError(ZOLP_ERROR_HANDLE,
                               "a recording has no position track: block files and arrays have");
        return false;
    }
    const zolp::exporter::TrackRead read = zolp::exporter::read_track_points(files);
    // The call fails only when every file lacks a track. With three files of which one has none,
    // the points of the other two are still given.
    if (read.without_track == static_cast<int>(files.size())) {
        zolp_api::SetLastError(ZOLP_ERROR_NOTHING, files.size() == 1
                                                       ? files.front() + " has no position track"
                                                       : "none of the files has a position track");
        return false;
    }
    // Points without a fix and points out of range are added together: 3 and 2 give 5. It is
    // written only once the points are accepted, so the failures above leave the caller's number
    // as it was.
    if (skipped != nullptr) *skipped = read.no_fix + read.out_of_range;
    *first_name = files.front();
    // Keeps only the part after the last slash: /rec/day1/0001.dat becomes 0001.dat, and a name
    // without a slash stays whole.
    const size_t slash = first_name->rfind('/');
    if (slash != std::string::npos) first_name->erase(0, slash + 1);
    *out = read;
    return true;
}

// The track text of a handle's block files; false where there is none to give, with the reason
// left for ZOLP_GetLastError.
bool TrackText(const PlayerFiles& handle_files, int format, std::string* text, int* skipped,
               int* points) {
    if (handle_files.read.empty()) return false;  // the reason is left already
    // The number is cast straight to the exporter's TrackFormat below, so it must be in range
    // first. Checking before the files are read also spares that work for a bad format.
    if (format < ZOLP_TRACK_GPX || format > ZOLP_TRACK_SVG) {
        zolp_api::SetLastError(ZOLP_ERROR_ARGUMENT,
                               "unknown track format " + std::to_string(format) +
                                   " (ZOLP_TRACK_GPX to ZOLP_TRACK_SVG, 0 to 4)");
        return false;
    }
    zolp::exporter::TrackRead read;
    std::string name;
    if (!TrackPoints(handle_files, &read, skipped, &name)) return false;
    *points = static_cast<int>(read.points.size());
    *text = zolp::exporter::format_track(read.points,
                                         static_cast<zolp::exporter::TrackFormat>(format), name);
    return true;
}

}  // namespace

ZOLP_API int ZOLP_ExportTrack(long handle, const char* path, int format, int* skipped) {
    try {
        std::string text;
        int points = 0;
        const PlayerFiles files =
            ExportInputs("ZOLP_ExportTrack()\r\n", handle, "ZOLP_ExportTrack");
        // TrackText runs first, so its reason wins when the path is null as well. The text is
        // complete in memory before any output is touched.
        if (!TrackText(files, format, &text, skipped, &points) || !HasPath(path)) return -1;
        // Never over one of the files read; the output is replaced only when whole.
        std::string error;
        if (!zolp::write_whole_file(path, zolp::exporter::input_paths(files.read, files.members),
                                    text.data(), text.size(), &error)) {
            zolp::debug_printf("export: track %s not written: %s\r\n", path, error.c_str());
            zolp_api::SetLastError(ZOLP_ERROR_OUTPUT, error);
            return -1;
        }
        zolp_api::ClearLastError();
        // The number of points in the text, which does not include those counted in `skipped`.
        return points;
    } catch (...) {
        return -1;
    }
}

ZOLP_API int ZOLP_GetTrackText(long handle, int format, char* buffer, int size) {
    try {
        std::string text;
        int points = 0;
        // The file list is a temporary that lasts until TrackText has returned; the text and the
        // count are copies of their own.
        if (!TrackText(ExportInputs("ZOLP_GetTrackText()\r\n", handle, "ZOLP_GetTrackText"), format,
                       &text, nullptr, &points))
            return 0;
        zolp_api::ClearLastError();
        // The size includes the terminating zero, so even an empty text needs 1 and the result 0
        // is left to mean failure.
        const int need = static_cast<int>(text.size() + 1);
        // It copies the whole text or nothing. A text of 120 characters needs 121 bytes: with a
        // size of 120 the buffer stays untouched and the result is still 121, so the caller must
        // compare the result with its size.
        if (buffer != nullptr && size >= need) std::memcpy(buffer, text.c_str(), text.size() + 1);
        return need;
    } catch (...) {
        return 0;
    }
}

namespace {

int ExportContactSheet(const char* call, long handle, const char* path, int every_seconds,
                       int columns, int picture_format) {
    const PlayerFiles files = ExportInputs((std::string(call) + "()\r\n").c_str(), handle, call);
    if (files.read.empty() || !HasPath(path)) return -1;
    // Both values must be positive. When both are wrong, the reason names every_seconds.
    if (every_seconds < 1 || columns < 1) {
        zolp_api::SetLastError(ZOLP_ERROR_ARGUMENT, every_seconds < 1
                                                        ? "every_seconds must be 1 or more"
                                                        : "columns must be 1 or more");
        return -1;
    }
    zolp::exporter::SheetOptions options;
    options.every_seconds = every_seconds;
    options.columns = columns;
    if (!PictureFormatOf(picture_format, &options.format)) return -1;
    std::string error;
    // A negative count means failure and is passed on as it is; 0 or more is the number drawn, and
    // clears the last error.
    const int drawn =
        zolp::exporter::export_contact_sheet(files.read, path, options, &error, files.members);
    if (drawn < 0)
        zolp_api::NoteExportFailure(error);
    else
        zolp_api::ClearLastError();
    return drawn;
}

}  // namespace

// The older form without a picture format: it shares all checks and results with
// ZOLP_ExportContactSheetAs and always writes PNG.
ZOLP_API int ZOLP_ExportContactSheet(long handle, const char* path, int every_seconds,
                                     int columns) {
    try {
        return ExportContactSheet("ZOLP_ExportContactSheet", handle, path, every_seconds, columns,
                                  ZOLP_PICTURE_PNG);
    } catch (...) {
        return -1;
    }
}

ZOLP_API int ZOLP_ExportContactSheetAs(long handle, const char* path, int every_seconds,
                                       int columns, int picture_format) {
    try {
        return ExportContactSheet("ZOLP_ExportContactSheetAs", handle, path, every_seconds, columns,
                                  picture_format);
    } catch (...) {
        return -1;
    }
}

ZOLP_API int ZOLP_ExportRoutePicture(long handle, const char* path, int picture_format,
                                     int* skipped) {
    try {
        const PlayerFiles files =
            ExportInputs("ZOLP_ExportRoutePicture()\r\n", handle, "ZOLP_ExportRoutePicture");
        zolp::exporter::PictureFormat format = zolp::exporter::PictureFormat::kPng;
        zolp::exporter::TrackRead read;
        std::string name, error;
        // Each test leaves its own reason and || stops at the first failure, so that reason is not
        // overwritten by a later one. The order is handle, path, format, then the track, which
        // comes last because it has to read the files.
        if (files.read.empty() || !HasPath(path) || !PictureFormatOf(picture_format, &format) ||
            !TrackPoints(files, &read, skipped, &name))
            return -1;
        // The list of input paths goes along with the output path and covers both the files read
        // and the handle's other members.
        if (!zolp::exporter::export_route_picture(
                read.points, path, format, zolp::exporter::input_paths(files.read, files.members),
                &error)) {
            zolp_api::NoteExportFailure(error);
            return -1;
        }
        zolp_api::ClearLastError();
        // The number of points read for the route, as in ZOLP_ExportTrack; failures answer -1.
        return static_cast<int>(read.points.size());
    } catch (...) {
        return -1;
    }
}
