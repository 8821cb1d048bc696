// The route picture: a track drawn as an SVG line, scaled to fit, with its start, its end and a
// mark each minute, and a strip of the speed over time below. Pure function, any thread.
#pragma once

#include <string>
#include <vector>

#include "playsdk/export/track_export.h"

namespace zolp::exporter {

std::string route_svg(const std::vector<TrackPoint>& points, const std::string& name);

// XML text: the five specials escaped, bytes outside printable ASCII as character references.
std::string xml_text(const std::string& s);

}  // namespace zolp::exporter
