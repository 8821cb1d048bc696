// The route picture: a track drawn as a line, scaled to fit, with its start, its end and a mark
// each minute, and a strip of the speed over time below; written as SVG (route_svg) or drawn
// into pixels (route_png.h). Pure functions, any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "playsdk/export/track_export.h"

namespace zolp::exporter {

// What the picture shows, in its own units (pixels of the PNG, user units of the SVG).
struct RouteDrawing {
    using Point = std::pair<double, double>;  // x, y (y downwards)
    struct MinuteMark {
        Point at;
        uint32_t minute = 0;  // from the first point
    };
    double width = 0;
    double height = 0;
    bool empty = true;  // no points: a blank picture
    std::vector<Point> route;
    std::vector<MinuteMark> minutes;
    Point start, end;
    // The speed strip and its line (points whose speed text is no number left out).
    double strip_x = 0, strip_y = 0, strip_width = 0, strip_height = 0;
    double max_speed = 0;
    std::vector<Point> speed;
};

RouteDrawing route_drawing(const std::vector<TrackPoint>& points);

// The route as an SVG document, titled `name` (any bytes: written as UTF-8).
std::string route_svg(const std::vector<TrackPoint>& points, const std::string& name);

// A number as the SVG gives it ("%.1f").
std::string route_number(double v);

}  // namespace zolp::exporter
