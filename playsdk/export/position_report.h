// The position report of a track record: its coordinates moved from WGS-84 to GCJ-02 (the
// offset datum that maps of China use) and the record written as a short JSON text.
//
// Pure functions, any thread.
#pragma once

#include <string>

#include "playsdk/formats/position_record.h"

namespace zolp::gps {

// The published WGS-84 to GCJ-02 offset. Points outside the box of China (longitude
// 72.004..137.8347, latitude 0.8293..55.8271, bounds included) come back unchanged.
void wgs84_to_gcj02(double lat, double lng, double* out_lat, double* out_lng);
// True when the point lies inside that box and is therefore moved.
bool inside_china_box(double lat, double lng);

// The record as the JSON text of ZOLP_GetPosition: five string members in byte order of their
// names ("direction" "0", "lat", "lng", "machNo" "", "speed"), three-space indent, one member a
// line, a line feed after the closing brace. Coordinates are in GCJ-02, "%9.14f".
std::string position_json(const TM_APP_BUSINFO& record);

// The longest text position_json can give: two 20-character coordinates and a speed text of 32
// bytes that each escape to 6.
constexpr size_t kMaxPositionJsonBytes = 322;

}  // namespace zolp::gps
