// The track export: the position tracks of block files as GPX 1.1, KML, GeoJSON or CSV text.
//
// Each track record belongs to the key frame of the same index number (its time is that
// frame's time), as the position report reads them. Coordinates are written as stored (WGS-84);
// CSV adds them in GCJ-02; the SVG route picture is drawn from them. Records without a fix (both
// coordinates zero) and records that are no position (out of range) are left out and counted.
// Functions over the files they are given, any thread; reading writes one trace line when
// records were out of range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "playsdk/formats/position_record.h"

namespace zolp::exporter {

enum class TrackFormat { kGpx, kKml, kGeoJson, kCsv, kSvg };

struct TrackPoint {
    uint32_t time = 0;  // UTC seconds
    TM_APP_BUSINFO record{};
};

struct TrackRead {
    std::vector<TrackPoint> points;
    int no_fix = 0;         // records left out for having no fix
    int out_of_range = 0;   // records left out for lying outside +-90 / +-180 degrees
    int without_track = 0;  // files with no usable track (missing, not block files, no track)
};

// The points of the files' tracks, in file order.
TrackRead read_track_points(const std::vector<std::string>& files);

// The whole text of `points` in `format`, named `name` where the format has a name.
std::string format_track(const std::vector<TrackPoint>& points, TrackFormat format,
                         const std::string& name);

// "2023-11-14T22:13:20Z".
std::string iso_utc(uint32_t time);

}  // namespace zolp::exporter
