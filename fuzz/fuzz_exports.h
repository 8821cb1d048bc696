// Every export of an open handle, as the export fuzz targets run them: the MP4 (whole or over a
// range, cancelled at a point the input picks) and in the other containers, each track format and
// the route picture (SVG, PNG or JPEG), the track text, the contact sheet (PNG, JPEG) and a clip.
// Outputs go beside the input and are removed after each run, so every run starts from the same
// empty folder.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "fuzz_input.h"

namespace zolp_fuzz {

inline const char* const kOutputs[] = {"out.mp4",  "out.gpx", "out.kml",   "out.geojson",
                                       "out.csv",  "out.svg", "out.png",   "clip.tmm",
                                       "snap.bmp", "out.mkv", "route.png", "sheet.jpg"};

// A progress callback that stops the export once it reaches *user percent (past 100: never).
inline int StopAt(int percent, void* user) {
    return percent >= *static_cast<int*>(user) ? 0 : 1;
}

// `clip_from` and `clip_to` are the clip's times; `word` picks the variants.
inline void ExportAll(long h, const InputFile& input, const COleDateTime& clip_from,
                      const COleDateTime& clip_to, uint32_t from, uint32_t to, uint32_t word) {
    const auto out = [&](int i) { return input.Sibling(kOutputs[i]); };
    int stop_at = static_cast<int>(word & 7) * 20;
    const bool ranged = (word & 8) != 0;
    ZOLP_ExportMp4(h, out(0).c_str(), ranged ? from : 0, ranged ? to : 0, &StopAt, &stop_at);
    for (int format = ZOLP_TRACK_GPX; format <= ZOLP_TRACK_SVG; ++format) {
        int skipped = 0;
        ZOLP_ExportTrack(h, out(1 + format).c_str(), format, &skipped);
    }
    const int text_format = static_cast<int>((word >> 9) % 5);
    const int need = ZOLP_GetTrackText(h, text_format, nullptr, 0);
    if (need > 0 && need <= (1 << 22)) {
        std::vector<char> text(static_cast<size_t>(need));
        ZOLP_GetTrackText(h, text_format, text.data(), need);
    }
    ZOLP_ExportContactSheet(h, out(6).c_str(), 1 + static_cast<int>((word >> 4) & 3),
                            1 + static_cast<int>((word >> 6) & 7));
    // The other containers and picture formats, each in one of the variants.
    if ((word & (1u << 12)) != 0)
        ZOLP_ExportVideo(h, out(9).c_str(),
                         (word & (1u << 13)) != 0 ? ZOLP_CONTAINER_MOV : ZOLP_CONTAINER_MKV,
                         ranged ? from : 0, ranged ? to : 0, nullptr, nullptr);
    ZOLP_ExportRoutePicture(h, out(10).c_str(),
                            (word & (1u << 14)) != 0 ? ZOLP_PICTURE_JPEG : ZOLP_PICTURE_PNG,
                            nullptr);
    if ((word & (1u << 15)) != 0)
        ZOLP_ExportContactSheetAs(h, out(11).c_str(), 1 + static_cast<int>((word >> 4) & 3), 2,
                                  ZOLP_PICTURE_JPEG);
    COleDateTime from_date = clip_from, to_date = clip_to;
    ZOLP_ClipFile(h, out(7).c_str(), &from_date, &to_date);
}

inline void RemoveOutputs(const InputFile& input) {
    for (const char* name : kOutputs) ::unlink(input.Sibling(name).c_str());
}

}  // namespace zolp_fuzz
