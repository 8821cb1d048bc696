/*
 * Works out where everything in the route picture goes, and writes it as SVG. route_drawing does
 * all the geometry, fitting the track into the map area and the speeds into the strip below;
 * route_svg only turns its result into elements. The pixel version takes its positions from the
 * same result, so a change to the layout here moves both.
 */
#include "playsdk/export/route_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "playsdk/export/xml_writer.h"

namespace zolp::exporter {

namespace {

// The picture is 800 wide and 500 + 140 + 30 = 670 high: map, strip, and a margin under the strip.
constexpr double kWidth = 800, kMapHeight = 500, kStripHeight = 140, kMargin = 30;
constexpr double kPi = 3.14159265358979323846;

// The speed text as a number, or a negative value when it is none.
double speed_of(const TM_APP_BUSINFO& r) {
    // Takes the number the text starts with, so "45 km/h" gives 45. Text without one gives -1, as
    // do negative values and the "inf" and "nan" that strtod accepts.
    const std::string text = r.SpeedText();
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end != text.c_str() && std::isfinite(v) && v >= 0 ? v : -1.0;
}

std::string point_list(const std::vector<RouteDrawing::Point>& points) {
    std::string out;
    for (size_t i = 0; i < points.size(); ++i)
        out += (i == 0 ? "" : " ") + route_number(points[i].first) + "," +
               route_number(points[i].second);
    return out;
}

}  // namespace

std::string route_number(double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", v);
    return text;
}

// Expects the points in time order, since times are counted from the first point in unsigned
// arithmetic.
RouteDrawing route_drawing(const std::vector<TrackPoint>& points) {
    RouteDrawing d;
    d.width = kWidth;
    d.height = kMapHeight + kStripHeight + kMargin;
    // The size is set by now, so a track without points still gives a blank picture of the usual
    // size.
    if (points.empty()) return d;
    d.empty = false;

    // The map: longitude shrunk by the cosine of the mean latitude, one scale for both axes.
    double min_lat = 1e9, max_lat = -1e9, min_lng = 1e9, max_lng = -1e9, sum_lat = 0;
    for (const TrackPoint& p : points) {
        const double lat = p.record.LatitudeDegrees(), lng = p.record.LongitudeDegrees();
        min_lat = std::min(min_lat, lat), max_lat = std::max(max_lat, lat);
        min_lng = std::min(min_lng, lng), max_lng = std::max(max_lng, lng);
        sum_lat += lat;
    }
    // A degree of longitude is shorter away from the equator, at 60 degrees half as long as one of
    // latitude; without this factor the route would look stretched sideways.
    const double shrink = std::cos(sum_lat / points.size() * kPi / 180.0);
    // The floor of 1e-9 keeps the scale finite when the track does not move along an axis.
    const double span_x = std::max((max_lng - min_lng) * shrink, 1e-9);
    const double span_y = std::max(max_lat - min_lat, 1e-9);
    // The tighter axis decides. A track 0.02 wide and 0.01 high allows 740 / 0.02 = 37000 and 440
    // / 0.01 = 44000; at 37000 it is 740 x 370 and sits centred with offsets 30 and 65.
    const double scale =
        std::min((kWidth - 2 * kMargin) / span_x, (kMapHeight - 2 * kMargin) / span_y);
    const double off_x = (kWidth - span_x * scale) / 2, off_y = (kMapHeight - span_y * scale) / 2;
    auto at = [&](const TrackPoint& p) {
        // Latitude is taken from max_lat downwards because y grows down the picture, which puts
        // north at the top.
        return RouteDrawing::Point{off_x + (p.record.LongitudeDegrees() - min_lng) * shrink * scale,
                                   off_y + (max_lat - p.record.LatitudeDegrees()) * scale};
    };
    for (const TrackPoint& p : points) d.route.push_back(at(p));
    const uint32_t t0 = points.front().time;
    uint32_t next_minute = t0 + 60;
    for (const TrackPoint& p : points) {
        if (p.time < next_minute) continue;
        const uint32_t minute = (p.time - t0) / 60;
        // The mark goes on the first point at or after a full minute, and minutes without a point
        // are passed over: points at 0, 59, 61 and 200 seconds give marks 1 and 3, and the next is
        // due at 240.
        d.minutes.push_back({at(p), minute});
        next_minute = t0 + (minute + 1) * 60;
    }
    d.start = at(points.front());
    d.end = at(points.back());

    // The speed strip: time across, speed up.
    d.strip_x = kMargin;
    d.strip_y = kMapHeight;
    d.strip_width = kWidth - 2 * kMargin;
    d.strip_height = kStripHeight;
    const double bottom = kMapHeight + kStripHeight;
    // At least 1, so that a track within a single second does not divide by zero.
    const double t_span = std::max<double>(points.back().time - t0, 1);
    for (const TrackPoint& p : points) d.max_speed = std::max(d.max_speed, speed_of(p.record));
    // Avoids a division by zero when no speed is above 0; speeds of 0 then lie along the strip's
    // bottom.
    if (d.max_speed <= 0) d.max_speed = 1;
    for (const TrackPoint& p : points) {
        const double v = speed_of(p.record);
        if (v < 0) continue;
        // The top 20 units stay free for the label: the fastest point is at y 640 - 120 = 520,
        // half that speed at 580.
        d.speed.push_back({kMargin + (p.time - t0) / t_span * (kWidth - 2 * kMargin),
                           bottom - v / d.max_speed * (kStripHeight - 20)});
    }
    return d;
}

std::string route_svg(const std::vector<TrackPoint>& points, const std::string& name) {
    const RouteDrawing d = route_drawing(points);
    XmlTextWriter svg;
    svg.Start("svg")
        .Attribute("xmlns", "http://www.w3.org/2000/svg")
        .Attribute("width", route_number(d.width))
        .Attribute("height", route_number(d.height))
        .Attribute("viewBox", "0 0 " + route_number(d.width) + " " + route_number(d.height));
    svg.Layout("\n").Element("title", name).Layout("\n");
    svg.Start("rect").Attribute("width", "100%").Attribute("height", "100%");
    svg.Attribute("fill", "white").End().Layout("\n");
    if (d.empty) return svg.End().Finish();

    // id_name is "class" for the minute marks, which repeat, and "id" for the start and end, as an
    // id may occur only once in a document.
    auto circle = [&](const char* id_name, const char* id, const RouteDrawing::Point& p,
                      const char* r, const char* fill) {
        svg.Start("circle").Attribute(id_name, id).Attribute("cx", route_number(p.first));
        svg.Attribute("cy", route_number(p.second)).Attribute("r", r).Attribute("fill", fill);
        svg.End();
    };
    // SVG paints in document order, so the elements follow the same order as the calls in
    // draw_route.
    svg.Start("polyline").Attribute("id", "route").Attribute("fill", "none");
    svg.Attribute("stroke", "#1565c0").Attribute("stroke-width", "3");
    svg.Attribute("points", point_list(d.route)).End().Layout("\n");
    for (const RouteDrawing::MinuteMark& m : d.minutes) {
        circle("class", "minute", m.at, "3", "#424242");
        svg.Start("text")
            .Attribute("x", route_number(m.at.first + 5))
            .Attribute("y", route_number(m.at.second - 5))
            .Attribute("font-size", "10")
            .Text(std::to_string(m.minute) + " min")
            .End()
            .Layout("\n");
    }
    circle("id", "start", d.start, "7", "#2e7d32");
    svg.Layout("\n");
    circle("id", "end", d.end, "7", "#c62828");
    svg.Layout("\n");

    svg.Start("rect")
        .Attribute("x", route_number(d.strip_x))
        .Attribute("y", route_number(d.strip_y))
        .Attribute("width", route_number(d.strip_width))
        .Attribute("height", route_number(d.strip_height));
    svg.Attribute("fill", "#f5f5f5").Attribute("stroke", "#bdbdbd").End().Layout("\n");
    svg.Start("text")
        .Attribute("x", route_number(d.strip_x + 4))
        .Attribute("y", route_number(d.strip_y + 14))
        .Attribute("font-size", "12")
        .Text("speed (max " + route_number(d.max_speed) + ")")
        .End()
        .Layout("\n");
    svg.Start("polyline").Attribute("id", "speed").Attribute("fill", "none");
    svg.Attribute("stroke", "#ef6c00").Attribute("stroke-width", "2");
    svg.Attribute("points", point_list(d.speed)).End().Layout("\n");
    return svg.End().Finish();
}

}  // namespace zolp::exporter
