// The export extension: which files a handle reads, then the export itself on the caller's
// thread, outside every lock of the handle (only the path list is taken under the routing).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "api/handle_files.h"
#include "api/routing.h"
#include "platform/debug_output.h"
#include "platform/output_file.h"
#include "playsdk/export/contact_sheet.h"
#include "playsdk/export/mp4_export.h"
#include "playsdk/export/track_export.h"
#include "playsdk/player/player.h"

using zolp::exporter::ExportInput;
using zolp::exporter::InputKind;
using zolp_api::Always;
using zolp_api::RouteCall;

namespace zolp_api {

PlayerFiles HandleInputs(const char* trace, long handle) {
    PlayerFiles files;
    RouteCall<int>(trace, handle, Always(0), [&files](Player& p) {
        files = p.ExportFiles();
        return 1;
    });
    return files;
}

}  // namespace zolp_api

using zolp_api::HandleInputs;

ZOLP_API int ZOLP_ExportMp4(long handle, const char* path, ZOLP_DWORD from, ZOLP_DWORD to,
                            ZOLP_ExportProgressCallBack progress, void* user) {
    try {
        const PlayerFiles files = HandleInputs("ZOLP_ExportMp4()\r\n", handle);
        if (files.read.empty() || path == nullptr) return 0;
        std::function<bool(int)> step;
        if (progress != nullptr) step = [progress, user](int p) { return progress(p, user) != 0; };
        switch (zolp::exporter::export_mp4(files.read, path, from, to, step, nullptr, nullptr,
                                           files.members)) {
            case zolp::exporter::ExportResult::kWritten:
                return 1;
            case zolp::exporter::ExportResult::kCancelled:
                return -1;
            default:
                return 0;
        }
    } catch (...) {
        return 0;
    }
}

namespace {

// The track text of a handle's block files; false where there is none to give.
bool TrackText(const std::vector<ExportInput>& inputs, int format, std::string* text, int* skipped,
               int* points) {
    if (format < ZOLP_TRACK_GPX || format > ZOLP_TRACK_SVG) return false;
    std::vector<std::string> files;
    for (const ExportInput& in : inputs)
        if (in.kind == InputKind::kBlockFile) files.push_back(in.path);
    if (files.empty()) return false;
    const zolp::exporter::TrackRead read = zolp::exporter::read_track_points(files);
    if (read.without_track == static_cast<int>(files.size())) return false;
    if (skipped != nullptr) *skipped = read.no_fix + read.out_of_range;
    *points = static_cast<int>(read.points.size());
    std::string name = files.front();
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    *text = zolp::exporter::format_track(read.points,
                                         static_cast<zolp::exporter::TrackFormat>(format), name);
    return true;
}

}  // namespace

ZOLP_API int ZOLP_ExportTrack(long handle, const char* path, int format, int* skipped) {
    try {
        std::string text;
        int points = 0;
        const PlayerFiles files = HandleInputs("ZOLP_ExportTrack()\r\n", handle);
        if (path == nullptr || !TrackText(files.read, format, &text, skipped, &points)) return -1;
        // Never over one of the files read; the output is replaced only when whole.
        std::string error;
        if (!zolp::write_whole_file(path, zolp::exporter::input_paths(files.read, files.members),
                                    text.data(), text.size(), &error)) {
            zolp::debug_printf("export: track %s not written: %s\r\n", path, error.c_str());
            return -1;
        }
        return points;
    } catch (...) {
        return -1;
    }
}

ZOLP_API int ZOLP_GetTrackText(long handle, int format, char* buffer, int size) {
    try {
        std::string text;
        int points = 0;
        if (!TrackText(HandleInputs("ZOLP_GetTrackText()\r\n", handle).read, format, &text, nullptr,
                       &points))
            return 0;
        const int need = static_cast<int>(text.size() + 1);
        if (buffer != nullptr && size >= need) std::memcpy(buffer, text.c_str(), text.size() + 1);
        return need;
    } catch (...) {
        return 0;
    }
}

ZOLP_API int ZOLP_ExportContactSheet(long handle, const char* path, int every_seconds,
                                     int columns) {
    try {
        const PlayerFiles files = HandleInputs("ZOLP_ExportContactSheet()\r\n", handle);
        if (files.read.empty() || path == nullptr) return -1;
        zolp::exporter::SheetOptions options;
        options.every_seconds = every_seconds;
        options.columns = columns;
        return zolp::exporter::export_contact_sheet(files.read, path, options, nullptr,
                                                    files.members);
    } catch (...) {
        return -1;
    }
}
